#include "support/msgbox_log.h"

#include <iconv.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {

std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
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
    size_t tab = line.find('\t');
    LoggedBox box;
    box.caption = Utf8ToCp932ForTest(Unescape(line.substr(0, tab)));
    if (tab != std::string::npos) box.text = Utf8ToCp932ForTest(Unescape(line.substr(tab + 1)));
    boxes.push_back(std::move(box));
  }
  return boxes;
}

std::string Utf8ToCp932ForTest(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out;
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back('?');
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace test_support
