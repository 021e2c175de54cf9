// Message queues and keyboard state of the user stand-in.
#include "platform/win32/user_internal.h"

using namespace orv_user;

// ---- messages ----

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  // The pump comes first so that fresh input can be found by this very call, and before the lock
  // because it takes that lock itself.
  PumpOnThisThread();
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return TakeMessageLocked(st, msg, hwnd, lo, hi, remove) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) return -1;
  UserState& st = State();
  for (;;) {
    // Must run before the lock is taken: the mutex is not recursive and the pump locks it too.
    PumpOnThisThread();
    std::unique_lock<std::mutex> guard(st.lock);
    if (TakeMessageLocked(st, msg, hwnd, lo, hi, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Wake for posted messages at once; look at SDL's queue and the quit timer every few ms.
    st.posted.wait_for(guard, std::chrono::milliseconds(5));
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Window* w = FindLocked(st, msg->hwnd);
  if (!w) return FALSE;
  UINT vk = static_cast<UINT>(msg->wParam);
  bool shift = (st.keyMods & KMOD_SHIFT) != 0;
  bool caps = (st.keyMods & KMOD_CAPS) != 0;
  int ch = 0;
  // Shift and Caps Lock cancel each other out. Key 'A' (65) with just one of them stays 65; with
  // both or neither it becomes 65 - 65 + 97 = 97, 'a'.
  if (vk >= 'A' && vk <= 'Z')
    ch = (shift != caps) ? static_cast<int>(vk) : static_cast<int>(vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9' && !shift)
    ch = static_cast<int>(vk);
  else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE)
    ch = static_cast<int>(vk);
  // Shifted digits, punctuation and function keys end here without a character message.
  if (!ch) return FALSE;
  PostToWindowLocked(st, w, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, static_cast<WPARAM>(ch), msg->lParam);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  // ProcOf releases the lock before returning, so the procedure may call back into these
  // functions. A window destroyed meanwhile gives null, and the message is dropped.
  WNDPROC proc = ProcOf(msg->hwnd, nullptr);
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (!hwnd) {
    // Without a window the message goes to the calling thread's own queue.
    PostLocked(st, std::this_thread::get_id(), nullptr, message, wParam, lParam);
    return TRUE;
  }
  Window* w = FindLocked(st, hwnd);
  if (!w) return FALSE;
  PostToWindowLocked(st, w, message, wParam, lParam);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  bool sameThread = false;
  WNDPROC proc = ProcOf(hwnd, &sameThread);
  if (!proc) return 0;
  if (sameThread) return proc(hwnd, message, wParam, lParam);
  // From another thread the message is queued for the window's thread instead of waited for.
  PostMessageA(hwnd, message, wParam, lParam);
  return 0;
}

void PostQuitMessage(int exitCode) {
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Queue& q = st.queues[std::this_thread::get_id()];
  // Quit is a flag rather than a queued message, so messages already waiting are delivered before
  // it.
  q.quit = true;
  q.quitCode = exitCode;
  st.posted.notify_all();
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off: 0xF063 & 0xFFF0 is 0xF060, SC_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 is the Alt flag that TranslateSdlEventLocked sets, so this is Alt+F4.
      if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SETTEXT: SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lParam)); return TRUE;
    default: return 0;
  }
}

// ---- keyboard ----

SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  UserState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // The high bit means down now, the low bit pressed since the last call. A fresh, still held key
  // reads 0x8001, then 0x8000.
  SHORT result = st.keyDown[virtualKey] ? static_cast<SHORT>(0x8000) : 0;
  if (st.keyPressed[virtualKey]) result = static_cast<SHORT>(result | 1);
  // Reading uses up the press, so a tap shorter than the polling interval is still seen, once.
  st.keyPressed[virtualKey] = false;
  return result;
}
