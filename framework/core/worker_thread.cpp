/*
 * Runs a caller's loop on one thread, pairing a flag the loop tests with an event it can sleep on.
 */
#include "framework/core/worker_thread.h"

CWorkerThread::~CWorkerThread() {
  Stop();
  // Closed only after the join, because the loop may use the event until it ends.
  if (HANDLE wake = wake_.exchange(nullptr)) CloseHandle(wake);
}

bool CWorkerThread::Start(Loop loop, void* context, int priority) {
  Stop();
  if (HANDLE wake = wake_.load())
    ResetEvent(wake);
  else
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  loop_ = loop;
  context_ = context;
  // Set before the thread exists, or its loop could find the flag false and return at once.
  running_ = true;
  if (!StartThread(record_, &CWorkerThread::Entry, this)) {
    running_ = false;
    return false;
  }
  SetThreadPriority(record_.handle, priority);
  return true;
}

void CWorkerThread::RequestStop() {
  running_ = false;
  Wake();
}

void CWorkerThread::Join() { StopThread(record_); }

void CWorkerThread::Wake() {
  if (HANDLE wake = wake_.load()) SetEvent(wake);
}

DWORD CWorkerThread::Wait(DWORD milliseconds) {
  HANDLE wake = wake_.load();
  if (!wake) return WAIT_TIMEOUT;
  return WaitForSingleObject(wake, milliseconds);
}

DWORD WINAPI CWorkerThread::Entry(LPVOID self) {
  auto* worker = static_cast<CWorkerThread*>(self);
  worker->loop_(worker->context_);
  return 0;
}
