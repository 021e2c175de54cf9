// MessageBoxA: shown with SDL when a display is present and ORV_MSGBOX_LOG is unset; otherwise each
// box is appended to that log as "caption<TAB>text" (UTF-8, with \\, \n and \t escaped) and returns
// IDOK at once. Texts arrive in CP932. Any thread may call it.
#pragma once

#include "platform/win32_types.h"
