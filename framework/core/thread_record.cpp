// Starting and stopping threads through their records.
#include "framework/core/thread_record.h"

bool StartThread(ThreadRecord& record, LPTHREAD_START_ROUTINE entry, LPVOID parameter) {
  // Waits for the earlier thread first, since overwriting the record would lose its open handle.
  StopThread(record);
  record.handle = CreateThread(nullptr, 0, entry, parameter, 0, &record.id);
  return record.handle != nullptr;
}

void StopThread(ThreadRecord& record) {
  if (!record.handle) return;
  SetThreadPriority(record.handle, THREAD_PRIORITY_TIME_CRITICAL);
  // A failed query also ends the poll. Thread functions must not return STILL_ACTIVE, which reads
  // as running.
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(record.handle, &code) && code == STILL_ACTIVE) Sleep(0);
  CloseHandle(record.handle);
  record.handle = nullptr;
  record.id = 0;
}
