/*
 * Holds one window handle atomically, so readers need no lock.
 */
#include "framework/core/message_owner.h"

#include <atomic>

namespace {
std::atomic<HWND> owner{nullptr};
}

void SetMessageBoxOwner(HWND window) { owner.store(window); }
HWND GetMessageBoxOwner() { return owner.load(); }
