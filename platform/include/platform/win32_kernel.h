// Kernel stand-in: files, threads, events, critical sections, time, module path, named mutex, CP932 text.
// Handles are our own kernel objects; a handle is checked on every call, so a closed or foreign handle
// fails with ERROR_INVALID_HANDLE instead of touching freed memory. Every function may be called from
// any thread; the handle registry and the wait state are guarded by internal locks.
// Plain file names: '\' is taken as '/', and a name that must already exist and does not exist as
// written is looked up again component by component without regard to case.
#pragma once

#include <string>

#include "platform/win32_types.h"

// ---- errors --------------------------------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u

DWORD GetLastError();
void SetLastError(DWORD error);

// ---- handles -------------------------------------------------------------------------------------
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

BOOL CloseHandle(HANDLE handle);

// ---- files ---------------------------------------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Returns INVALID_HANDLE_VALUE on failure (GetLastError tells why). Sharing modes are accepted and
// not enforced. OPEN_ALWAYS and CREATE_ALWAYS on an existing file set ERROR_ALREADY_EXISTS.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
// A read that reaches the end of the file succeeds with fewer bytes (0 at the end).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
// Returns the low 32 bits of the new position, or INVALID_SET_FILE_POINTER; a move before the start
// fails with ERROR_NEGATIVE_SEEK and leaves the position where it was.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileAttributesA(LPCSTR name);
BOOL DeleteFileA(LPCSTR name);
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
BOOL SetCurrentDirectoryA(LPCSTR name);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
// File search over plain files: the pattern's last component may hold the wildcards '*' and '?'
// (matched without regard to ASCII case, like the folders on the way); '\\' separates like '/'.
// Matches come in name order, "." and ".." first where "*"-like patterns match them.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
// INVALID_HANDLE_VALUE (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND) when nothing matches.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
// FALSE with ERROR_NO_MORE_FILES after the last match.
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

// The executable's path (module null); the result is the length copied without the terminator,
// size when it was cut (then ERROR_INSUFFICIENT_BUFFER), 0 on failure.
#define ERROR_INSUFFICIENT_BUFFER 122u
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u
// Classifies the file system that holds root (ORV_DRIVE_TYPE=cdrom forces DRIVE_CDROM). A root that
// does not exist gives DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeA(LPCSTR root);
// The pure classification behind GetDriveTypeA: statfs magic and the mount's type name.
UINT OrvClassifyFileSystem(unsigned long magic, const char* mountType);

// The platform's name for a plain file: '\' becomes '/'; with mustExist, a path that does not
// exist as written is resolved component by component without regard to case (the written form
// is returned when nothing matches).
// Callers outside the stand-ins use it to hand names to Linux APIs.
std::string OrvResolvePath(const char* name, bool mustExist);

// ---- critical sections ----------------------------------------------------------------------------
// Recursive: the owning thread may enter again, and its TryEnter succeeds.
struct OrvCriticalSectionImpl;
struct CRITICAL_SECTION {
  OrvCriticalSectionImpl* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);

// ---- events, mutexes and waits --------------------------------------------------------------------
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

// Auto-reset events wake one waiter and reset; sets before a wait coalesce into one.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits on events and threads (a thread is signalled once it has ended).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A named mutex is a single-instance lock held by the process (flock on a file in XDG_RUNTIME_DIR,
// or a per-user file in the temp folder): when another process holds the name, the handle is
// still returned and GetLastError reports ERROR_ALREADY_EXISTS. An unnamed mutex is process-local.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);

// ---- threads --------------------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId);
// The C runtime's form; returns the handle as an integer (0 on failure).
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument, unsigned flags,
                         unsigned* threadId);
// Starts a thread made with CREATE_SUSPENDED; returns the previous suspend count.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Priorities are remembered and reported back; they do not change scheduling.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
HANDLE GetCurrentThread();  // a pseudo handle meaning the calling thread; never closed
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);  // Sleep(0) yields

// ---- time -----------------------------------------------------------------------------------------
#define TIMERR_NOERROR 0u
using MMRESULT = UINT;
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD timeGetTime();
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
DWORD GetTickCount();

// ---- interlocked ----------------------------------------------------------------------------------
inline LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// Stores exchange when *target equals comparand; returns the value *target held before.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- diagnostics ------------------------------------------------------------------------------------
// Writes the CP932 text as UTF-8 to standard error and appends it to the file named by ORV_LOG.
void OutputDebugStringA(LPCSTR text);

// ---- text in the system code page (CP932) ---------------------------------------------------------
// Lead bytes 0x81-0x9F and 0xE0-0xFE start a two-byte character whose trail byte is never changed.
BOOL IsDBCSLeadByte(BYTE value);
DWORD CharLowerBuffA(LPSTR text, DWORD length);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
// Steps over one character; never over the terminating zero.
LPSTR CharNextA(LPCSTR text);
// The start of the character before current, found by stepping from start; start itself when
// current is start.
LPSTR CharPrevA(LPCSTR start, LPCSTR current);
// Byte-wise ASCII comparison without regard to case (not aware of two-byte characters).
int _stricmp(const char* a, const char* b);

// ---- console and user name -----------------------------------------------------------------------
// The standard output "console": a terminal when standard output is one (the calls then fail
// otherwise, as they do for a process without a console). Cells are drawn with terminal controls.
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
struct COORD {
  SHORT X;
  SHORT Y;
};
struct SMALL_RECT {
  SHORT Left, Top, Right, Bottom;
};
struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};
HANDLE GetStdHandle(DWORD which);
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL FillConsoleOutputCharacterA(HANDLE console, char character, DWORD length, COORD start, LPDWORD written);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);
// The login name of the user the process runs as; FALSE (and *size the length needed, with its
// terminator) when the buffer is too small or no name is known.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
