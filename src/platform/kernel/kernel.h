// Kernel services of the platform layer: the part of the Windows kernel API that the
// library calls, written for POSIX.
//
// What it offers: the thread-local last error with English texts for the codes the layer
// reports; the millisecond clock, sleep and local time; thread ids; debug output; the message
// box and beep hooks; kernel objects behind handles (mutexes that report abandonment, events,
// threads) with waits on them.
//
// Injection: the clock, the local time, the thread id, the debug-output sink and the message
// box are hooks, so tests fix them. Each hook is set by the test or start-up code before other
// threads use it; setting a hook to an empty function restores the default.
//
// Limits: no thread is ever killed (TerminateThread does not exist here); there are no named
// kernel objects and no waits on several handles. Mutexes are robust recursive pthread mutexes:
// a thread that ends while holding one leaves it abandoned, and the next wait reports that.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace win {

using DWORD = uint32_t;
using BOOL = int32_t;
using UINT = uint32_t;
using HANDLE = void*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Error codes the layer reports through GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_TIMEOUT = 1460;

// Message box flags and answers (the subset the program uses).
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;

// ---- last error -------------------------------------------------------------------------

DWORD GetLastError();
void SetLastError(DWORD code);
// Maps an errno value to the nearest Windows error code.
DWORD ErrnoToWin32(int err);
// The English system text of an error code, ending in ".\r\n" as the system gives it; empty
// when the layer has no text for the code.
std::string FormatMessageA(DWORD code);

// ---- clock, sleep, local time -----------------------------------------------------------

// Milliseconds of a monotonic clock, wrapping at 2^32 like the system's timer.
DWORD timeGetTime();
DWORD GetTickCount();
uint64_t GetTickCount64();
void Sleep(DWORD ms);

struct SYSTEMTIME {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* out);

using ClockHook = std::function<uint64_t()>;         // milliseconds
using LocalTimeHook = std::function<SYSTEMTIME()>;
using ThreadIdHook = std::function<DWORD()>;
void SetClockHook(ClockHook hook);
void SetLocalTimeHook(LocalTimeHook hook);
void SetThreadIdHook(ThreadIdHook hook);
// Sleep goes to the hook when one is set (tests step a virtual clock there); null restores.
using SleepHook = std::function<void(DWORD ms)>;
void SetSleepHook(SleepHook hook);

// ---- threads ids, debug output, message boxes -------------------------------------------

DWORD GetCurrentThreadId();

// Debug output: every line goes to the sink (default: standard error). Texts are UTF-8 here;
// the W form converts from UTF-16.
using DebugSink = std::function<void(const std::string& text)>;
void SetDebugSink(DebugSink sink);
void OutputDebugStringA(const std::string& text);
void OutputDebugStringW(const std::u16string& text);

// Message boxes are a replaceable hook so that no headless run can block on one. The default
// writes caption and text to standard error and answers IDOK. The window layer installs its own.
using MessageBoxHook = std::function<int(const std::string& text, const std::string& caption, UINT flags)>;
void SetMessageBoxHook(MessageBoxHook hook);
int MessageBoxA(void* window, const std::string& text, const std::string& caption, UINT flags);
int MessageBoxW(void* window, const std::u16string& text, const std::u16string& caption, UINT flags);

// MessageBeep makes no sound here; the hook lets tests count beeps.
using BeepHook = std::function<void(UINT type)>;
void SetBeepHook(BeepHook hook);
BOOL MessageBeep(UINT type);

// ---- kernel objects ----------------------------------------------------------------------

// An unnamed mutex; initialOwner makes the calling thread its owner.
HANDLE CreateMutexW(void* attributes, BOOL initialOwner, const char16_t* name);
BOOL ReleaseMutex(HANDLE mutex);
// An unnamed event.
HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

using ThreadProc = DWORD (*)(void* parameter);
// Starts a thread at once (no suspended start). threadId, when given, receives its id.
HANDLE CreateThread(void* attributes, size_t stackSize, ThreadProc proc, void* parameter,
                    DWORD flags, DWORD* threadId);
// A thread's priority is recorded and answered as given. A priority below normal also makes the
// running thread kinder to the others: its nice value goes kNicePerPriorityStep up per step
// below normal from the value it started with (idle: 19); normal and above give it its start
// value back. Nothing is ever made less kind than the start value (that needs a privilege), and
// when the system would not let a thread come back to its start value, nothing is lowered
// either (reported once to the debug output): the priority is then only recorded.
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
constexpr int kNicePerPriorityStep = 5;
// The nice value the layer gives a thread that started at startNice for a priority.
int NiceOfThreadPriority(int priority, int startNice);
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
// Whether the calling thread is the one behind the handle (independent of the id hook).
bool IsCurrentThread(HANDLE thread);
// Threads made by CreateThread whose procedure has not yet returned and released the layer's
// objects. Shutdown diagnostics and tests use it to know that nothing still runs.
int RunningThreadCount();
constexpr DWORD STILL_ACTIVE = 259;

// Waits for a mutex (WAIT_OBJECT_0 owned, WAIT_ABANDONED owned after its owner died), an event
// (signalled) or a thread (ended). WAIT_TIMEOUT or WAIT_FAILED otherwise.
DWORD WaitForSingleObject(HANDLE object, DWORD ms);
// Releases the handle; the object goes when its last handle and its last user are gone.
BOOL CloseHandle(HANDLE object);

// ---- process ------------------------------------------------------------------------------

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
// A pseudo handle of the calling process, valid only for the process functions below.
HANDLE GetCurrentProcess();
// The class is remembered and answered; the process's nice value follows it as far as the
// system allows (the high class ten steps below the start value, every other class the start
// value). Raising needs a privilege a player seldom has: a refusal is reported once to the
// debug output and the call still succeeds. FALSE with ERROR_INVALID_HANDLE for any handle but
// GetCurrentProcess().
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);

// COM apartment bookkeeping; nothing to initialise on this platform.
int32_t CoInitialize(void* reserved);
void CoUninitialize();

}  // namespace win
