// IMM32 stand-in on SDL2's text-editing events: one input context per window holds the composition
// string, its attributes and cursor, and the last result, all in CP932. SDL events (taken on the
// thread that pumps them) update the context and become WM_IME_* messages handed to the message
// window (or the message sink); any thread may read a context. One internal lock guards every context.
#pragma once

#include <functional>

#include "platform/win32_types.h"
#include "platform/win32_user.h"

// WM_IME_* messages are declared with the window messages; these are the notifications.
#define IMN_CLOSESTATUSWINDOW 0x0001
#define IMN_OPENSTATUSWINDOW 0x0002
#define IMN_CHANGECANDIDATE 0x0003
#define IMN_CLOSECANDIDATE 0x0004
#define IMN_OPENCANDIDATE 0x0005

// ImmGetCompositionStringA indexes (also the lparam flags of WM_IME_COMPOSITION).
#define GCS_COMPREADSTR 0x0001
#define GCS_COMPREADATTR 0x0002
#define GCS_COMPREADCLAUSE 0x0004
#define GCS_COMPSTR 0x0008
#define GCS_COMPATTR 0x0010
#define GCS_COMPCLAUSE 0x0020
#define GCS_CURSORPOS 0x0080
#define GCS_DELTASTART 0x0100
#define GCS_RESULTREADSTR 0x0200
#define GCS_RESULTREADCLAUSE 0x0400
#define GCS_RESULTSTR 0x0800
#define GCS_RESULTCLAUSE 0x1000

// Attribute bytes of a composition, one per byte of its string.
#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01
#define ATTR_CONVERTED 0x02
#define ATTR_TARGET_NOTCONVERTED 0x03

#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

#define CFS_DEFAULT 0x0000
#define CFS_RECT 0x0001
#define CFS_POINT 0x0002
#define CFS_FORCE_POSITION 0x0020
#define CFS_CANDIDATEPOS 0x0040
#define CFS_EXCLUDE 0x0080

struct CANDIDATEFORM {
  DWORD dwIndex;
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};
using LPCANDIDATEFORM = CANDIDATEFORM*;

// The window's input context; null for a null window. Released contexts stay with their window.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC himc);
// The IME has no window of its own here: its interface is drawn by the system's input method.
HWND ImmGetDefaultIMEWnd(HWND hwnd);
// CFS_EXCLUDE keeps the system's candidate list out of rcArea (client coordinates).
BOOL ImmSetCandidateWindow(HIMC himc, LPCANDIDATEFORM form);
// Bytes copied (strings are cut at a character boundary to fit), or with bufferLength 0 the bytes
// needed; GCS_CURSORPOS returns the cursor's byte offset. IMM_ERROR_GENERAL for an unknown context.
LONG ImmGetCompositionStringA(HIMC himc, DWORD index, LPVOID buffer, DWORD bufferLength);

// Keyboard translation for text entry: the character a virtual key gives with the key-state table,
// written to out[0]; returns 1, or 0 when the key gives no character.
int ToAscii(UINT virtualKey, UINT scanCode, const BYTE* keyState, WORD* out, UINT flags);

// The WM_IME_* messages made from SDL's events are posted to the window; a sink, when set, takes
// them instead (tests).
using OrvImeMessageSink = std::function<void(HWND, UINT, WPARAM, LPARAM)>;
void OrvImmSetMessageSink(OrvImeMessageSink sink);
// True while the window's context has a composition open: a text input then ends the composition
// and is not a typed character.
bool OrvImmIsComposing(HWND hwnd);
