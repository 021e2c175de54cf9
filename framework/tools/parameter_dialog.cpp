/*
 * Keeps named values behind a window and moves them to and from a CSV file, one name and value per
 * line. Button commands reach HandleMessage, which starts a save or a load; both get the path from
 * ShowFileDialog. Saving escapes each value so that it fits one field on one line, and loading
 * splits the line before it undoes the escapes. A name must be registered with AddItem before a
 * load can set it.
 */
#include "framework/tools/parameter_dialog.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/win32_commdlg.h"

namespace ParameterDialog {
namespace {

// Replaces every occurrence from left to right; replaced text is not examined again.
std::string ReplaceAll(const std::string& text, const char* from, const char* to) {
  // The searched text must not be empty, or pos would never move on. Skipping inserted text
  // matters for "&" to "&amp;", which would otherwise match its own output for ever.
  std::string out;
  const size_t fromLen = std::strlen(from);
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + fromLen;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool EndsWithCsv(const char* path) {
  size_t n = std::strlen(path);
  if (n < 4) return false;
  char tail[5];
  for (int i = 0; i < 4; ++i) {
    char c = path[n - 4 + i];
    tail[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  tail[4] = '\0';
  return std::strcmp(tail, ".csv") == 0;
}

// Files chosen in the dialog are plain files; the platform's separator is accepted too.
std::string PlainPath(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  // An empty line gives no fields, while "a," gives "a" and an empty string, so a parameter with
  // an empty value still has its two fields.
  if (line.empty()) return fields;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  return fields;
}

}  // namespace

std::string EscapeValue(const std::string& text) {
  // The ampersand goes first, so those of the later escapes are not escaped again. Line breaks go
  // last, so the brackets of their mark stay as they are, and "\r\n" precedes "\n" so that no "\r"
  // is left behind.
  std::string s = ReplaceAll(text, "&", "&amp;");
  s = ReplaceAll(s, ",", "&comma;");
  s = ReplaceAll(s, "<", "&lt;");
  s = ReplaceAll(s, ">", "&gt;");
  s = ReplaceAll(s, "\"", "&dquat;");
  s = ReplaceAll(s, "'", "&quat;");
  s = ReplaceAll(s, "\t", "&tab;");
  s = ReplaceAll(s, "\r\n", "<BR>");
  return ReplaceAll(s, "\n", "<BR>");
}

std::string UnescapeValue(const std::string& text) {
  std::string s = ReplaceAll(text, "<BR>", "\r\n");
  s = ReplaceAll(s, "&lt;", "<");
  s = ReplaceAll(s, "&gt;", ">");
  s = ReplaceAll(s, "&comma;", ",");
  s = ReplaceAll(s, "&dquat;", "\"");
  s = ReplaceAll(s, "&quat;", "'");
  s = ReplaceAll(s, "&tab;", "\t");
  // The ampersand comes last: a typed &lt; was saved as &amp;lt; and must come back as &lt;, not
  // as a bracket.
  return ReplaceAll(s, "&amp;", "&");
}

DialogBase::~DialogBase() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

int DialogBase::HandleMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

CParameterDlg::~CParameterDlg() {
  if (m_hWnd) {
    SendMessageA(m_hWnd, kMessageDestroy, 0, 0);
    // Cleared so that the base destructor does not destroy the window again.
    m_hWnd = nullptr;
  }
  if (m_hFont) {
    DeleteObject(m_hFont);
    m_hFont = nullptr;
  }
}

int CParameterDlg::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_CLOSE:
      // Closing only hides the window; kMessageDestroy is what destroys it.
      if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
      return 1;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCommandSave)
        SaveParameters();
      else if (LOWORD(wParam) == kCommandLoad)
        LoadParameters();
      return 1;
    case kMessageDestroy: DestroyWindow(window); return 1;
    default: return 0;
  }
}

bool CParameterDlg::AddItem(const std::string& name, std::unique_ptr<IParameterItem> item) {
  if (!item || m_names.count(name)) return false;
  // The index is the position push_back fills next. Items are never removed or reordered, so it
  // stays valid.
  m_names.emplace(name, m_items.size());
  m_items.push_back(std::move(item));
  return true;
}

void CParameterDlg::RefreshItems() {
  for (auto& item : m_items) item->RefreshControl();
}

void CParameterDlg::SaveParameters() {
  char path[kPathChars] = {};
  if (!ShowFileDialog(this, path, true)) return;
  std::string name(path);
  if (!EndsWithCsv(path)) name += ".csv";
  std::FILE* file = std::fopen(PlainPath(name.c_str()).c_str(), "w");
  if (!file) {
    MessageBoxA(m_hWnd, "出力先ファイルのオープンに失敗", "エラー", MB_ICONERROR);
    return;
  }
  for (const auto& [paramName, index] : m_names) {
    std::string line = paramName + "," + EscapeValue(m_items[index]->Value().GetText()) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
  }
  std::fclose(file);
}

void CParameterDlg::LoadParameters() {
  char path[kPathChars] = {};
  if (!ShowFileDialog(this, path, false)) return;
  const std::string plain = PlainPath(path);
  struct stat info {};
  std::FILE* file = nullptr;
  // A directory is ruled out first because fopen can succeed on one in read mode.
  if (stat(plain.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) file = std::fopen(plain.c_str(), "r");
  if (!file) {
    MessageBoxA(m_hWnd, "指定されたファイルが見つからないか、オープンに失敗しました。", "エラー", MB_ICONERROR);
    return;
  }
  std::string errors;
  std::string line;
  int lineNumber = 0;
  bool more = true;
  while (more) {
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF) {
      // A last line without a newline is still processed: "a,1\nb,2" gives two lines, and so does
      // the same text ending in "\n".
      more = false;
      if (line.empty()) break;  // the end of the last line, not a line of its own
    }
    ++lineNumber;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::vector<std::string> fields = SplitFields(line);
    // Unescaped after the split, so that 1&comma;5 stays one field and becomes 1,5.
    for (auto& field : fields) field = UnescapeValue(field);
    if (fields.size() < 2) {
      errors += "カラム数が不足  行=" + std::to_string(lineNumber) + "\n";
      continue;
    }
    auto it = m_names.find(fields[0]);
    if (it == m_names.end()) {
      errors += "未定義の変数名 -> " + fields[0] + "\n";
      continue;
    }
    IParameterItem& item = *m_items[it->second];
    // Takes effect at once: values already set stay when a later line is bad, a repeated name
    // keeps its last value, and fields after the second are ignored.
    item.Value().SetText(fields[1]);
    item.OnValueSet();
  }
  std::fclose(file);
  RefreshItems();
  if (!errors.empty()) MessageBoxA(m_hWnd, errors.c_str(), "取込み中に発生したエラー", MB_ICONWARNING);
}

bool ShowFileDialog(DialogBase* dialog, char* path, bool save) {
  char buffer[kPathChars] = {};
  if (path[0]) std::strncpy(buffer, path, kPathChars - 1);
  char currentDir[kPathChars] = {};
  GetCurrentDirectoryA(kPathChars, currentDir);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = dialog ? dialog->Window() : nullptr;
  ofn.lpstrFilter = "Comma Separated Values (*.csv)\0*.csv\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer;
  ofn.nMaxFile = kPathChars;
  ofn.lpstrInitialDir = currentDir;
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  BOOL ok = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  // The dialog edits buffer, so path keeps its old content on cancel.
  if (!ok) return false;
  std::snprintf(path, kPathChars, "%s", buffer);
  return true;
}

}  // namespace ParameterDialog
