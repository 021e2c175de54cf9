// File dialogs answered from a queue: the program never blocks on a chooser that no one sees.
#include "platform/win32_commdlg.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Each open or save call records its request in last and takes the oldest queued answer. Answers
// must be queued before the call, because an empty queue makes it return FALSE at once, like a
// cancel.
struct DialogState {
  std::mutex lock;
  // An entry without a value stands for a cancel and is used up by one call.
  std::deque<std::optional<std::string>> answers;
  OrvFileDialogRequest last;
};

DialogState& State() {
  static DialogState state;
  return state;
}

std::string FilterList(LPCSTR filter) {
  // The filter is a list of zero-terminated strings ended by an empty one.
  std::string out;
  if (!filter) return out;
  const char* p = filter;
  while (*p) {
    size_t n = std::strlen(p);
    // n + 1 copies the terminator too, so "A\0*.a\0\0" comes out as the same 7 bytes.
    out.append(p, n + 1);
    p += n + 1;
  }
  out.push_back('\0');
  return out;
}

BOOL RunDialog(LPOPENFILENAMEA ofn, bool save) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  std::optional<std::string> answer;
  {
    DialogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.last = OrvFileDialogRequest{};
    s.last.save = save;
    s.last.owner = ofn->hwndOwner;
    s.last.filter = FilterList(ofn->lpstrFilter);
    s.last.filterIndex = ofn->nFilterIndex;
    s.last.flags = ofn->Flags;
    // The buffer is also an input, read here before the answer overwrites it; strnlen stops at
    // nMaxFile if no terminator is found.
    s.last.prefilled.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    s.last.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
    s.last.hasDefExt = ofn->lpstrDefExt != nullptr;
    if (!s.answers.empty()) {
      answer = std::move(s.answers.front());
      s.answers.pop_front();
    }
  }
  // The answer has already left the queue, so one that is too long is spent too. With nMaxFile
  // 260, 259 bytes fit.
  if (!answer || answer->size() + 1 > ofn->nMaxFile) return FALSE;
  std::memcpy(ofn->lpstrFile, answer->c_str(), answer->size() + 1);
  return TRUE;
}

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return RunDialog(ofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return RunDialog(ofn, true); }

void OrvQueueFileDialogAnswer(std::optional<std::string> path) {
  DialogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.answers.push_back(std::move(path));
}

OrvFileDialogRequest OrvLastFileDialogRequest() {
  DialogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.last;
}
