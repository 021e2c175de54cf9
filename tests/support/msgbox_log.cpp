/*
 * Reads the log back into boxes: one line per box, split at its first tab into caption and text,
 * each then unescaped and converted to CP932.
 */
#include "support/msgbox_log.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/text.h"

namespace test_support {
namespace {

std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (field[i] == '\\' && i + 1 < field.size()) {
      char n = field[++i];
      out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

MsgBoxLog::MsgBoxLog() {
  const char* path = std::getenv("ORV_MSGBOX_LOG");
  if (!path || !*path) throw std::runtime_error("ORV_MSGBOX_LOG is not set");
  m_path = path;
}

void MsgBoxLog::Clear() const { std::ofstream(m_path, std::ios::trunc); }

std::vector<LoggedBox> MsgBoxLog::Boxes() const {
  std::vector<LoggedBox> boxes;
  std::ifstream in(m_path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The split comes before unescaping, since an escaped tab becomes a real one there. A line
    // without a tab is all caption.
    size_t tab = line.find('\t');
    LoggedBox box;
    box.caption = OrvUtf8ToCp932(Unescape(line.substr(0, tab)));
    if (tab != std::string::npos) box.text = OrvUtf8ToCp932(Unescape(line.substr(tab + 1)));
    boxes.push_back(std::move(box));
  }
  return boxes;
}

}  // namespace test_support
