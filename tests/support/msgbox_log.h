// Reads the message-box log that the platform writes when ORV_MSGBOX_LOG is set (CTest sets it
// for every test). Boxes come back in CP932, so tests compare them with the program's literals.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct LoggedBox {
  std::string caption;
  std::string text;
};

class MsgBoxLog {
 public:
  // The log named by ORV_MSGBOX_LOG; tests fail loudly when it is unset.
  MsgBoxLog();
  explicit MsgBoxLog(std::string path) : m_path(std::move(path)) {}
  const std::string& Path() const { return m_path; }
  // Empties the log.
  void Clear() const;
  // Every box logged since the last Clear, oldest first.
  std::vector<LoggedBox> Boxes() const;

 private:
  std::string m_path;
};

}  // namespace test_support
