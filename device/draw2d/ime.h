// Single-line Japanese text entry fed by the main window's keyboard and IME messages: a Shift-JIS
// buffer with a caret, the IME's composition string and attributes, and the entry flags. One global
// state, touched only on the thread that runs the window procedure (the main thread).
// The text never holds more than kImeCapacity bytes and never ends inside a two-byte character.
#pragma once

#include "platform/imm.h"
#include "platform/win32.h"

constexpr int kImeCapacity = 1023;

struct ImeState {
  HIMC context = nullptr;
  HWND imeWindow = nullptr;
  char text[kImeCapacity + 1] = {};
  int capacity = kImeCapacity;
  int caret = 0;  // byte index, always at the start of a character
  char composition[256] = {};
  BYTE compositionAttributes[256] = {};
  int compositionCursor = 0;
  bool enabled = false;
  bool changed = false;
  bool composing = false;
  bool entered = false;
};

// The entry state for whoever shows or reads it.
const ImeState& GetImeState();

// Takes the window's input context and keeps the candidate list clear of the window's area.
void InitIme(HWND mainWindow);
// Releases the input context (application shutdown).
void ReleaseIme(HWND mainWindow);
// Starts an entry: enabled, empty text, caret 0, flags and composition cleared.
void ImeStartEntry();

// True when the message was consumed (the window procedure then returns 0).
bool ImeHandleMessage(UINT message, WPARAM wparam, HWND window, LPARAM lparam);

// Editing steps of the handler.
void ImeUpdateComposition();
void ImeInsertResult();
void ImeInsertChar(char byte);
void ImeMoveCaret(int direction);
void ImeDeleteChar();
void ImeClearText();
