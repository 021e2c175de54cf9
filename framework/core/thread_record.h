// The thread record {handle, id} and the one way threads are started and stopped: the owner
// clears the condition the thread loops on and wakes it, then StopThread waits for its end.
// A record is used by one owning thread at a time; a null handle means no thread.
#pragma once

#include "platform/win32.h"

struct ThreadRecord {
  HANDLE handle = nullptr;
  DWORD id = 0;
};

// Stops the thread the record still holds, then starts entry(parameter) at once; true when a
// thread was created.
bool StartThread(ThreadRecord& record, LPTHREAD_START_ROUTINE entry, LPVOID parameter = nullptr);
// Waits until the record's thread has ended, closes its handle and clears the record. It does not
// ask the thread to stop. It raises the thread to time-critical priority as asked, but yields while
// it polls, so it never depends on priorities being honoured.
void StopThread(ThreadRecord& record);
// The same operation under the name static destructors and other subsystems use.
inline void StopThreadHandle(ThreadRecord& record) { StopThread(record); }
