// Common file dialogs. There is no desktop file chooser behind the stand-in: a dialog answers with
// the path a test (or tool) queued through OrvQueueFileDialogAnswer, or is cancelled when none is
// queued. Any thread may call it; the queue has its own lock.
#pragma once

#include <optional>
#include <string>

#include "platform/win32_types.h"

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

// Both return TRUE with the chosen path in lpstrFile, or FALSE when cancelled. A path longer than
// nMaxFile - 1 is refused (FALSE), as a real dialog refuses a buffer that is too small.
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);

// Queues the answer of the next file dialog: a path, or std::nullopt for a cancel.
void OrvQueueFileDialogAnswer(std::optional<std::string> path);
// The request the last dialog received (owner, filter, flags, prefilled path, initial folder).
struct OrvFileDialogRequest {
  bool save = false;
  HWND owner = nullptr;
  std::string filter;  // the double-zero-terminated filter list, zeros kept
  DWORD filterIndex = 0;
  DWORD flags = 0;
  std::string prefilled;
  std::string initialDir;
  bool hasDefExt = false;
};
OrvFileDialogRequest OrvLastFileDialogRequest();
