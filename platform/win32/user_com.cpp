// Per-thread COM apartment counts.
#include "platform/win32_user.h"

namespace {
thread_local int t_comCount = 0;
}

// A thread's count going from 0 to 1 gives S_OK, otherwise S_FALSE.
HRESULT CoInitialize(LPVOID) { return t_comCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_comCount > 0) --t_comCount;
}
