// The exception families of the system, the run-time error table, Format with the system's
// printf rules, the operating-system error texts, and how an exception reaching the top is
// shown.
//
// Operating-system faults (access violations, floating-point traps) are not turned into C++
// exceptions here: no signal handler throws. Their classes and texts exist so that the table
// lookups and reports name them as the system does.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string message) : Message(std::move(message)) {}
  ~Exception() override = default;

  const char* what() const noexcept override { return Message.c_str(); }
  std::string ClassName() const;

  std::string Message;  // ANSI text
};

// One argument of Format: an integer, a text or a pointer.
using TFormatArg = std::variant<int64_t, std::string, std::u16string, const void*>;

// Formats with the system's wvsprintf rules: %[-][#][0][width][.precision][h|l]type with the
// types c C d i u x X s S p and %%; no floating point. The result is cut at 2048 characters.
std::string Format(const std::string& format, const std::vector<TFormatArg>& args);

#define KAV_DECLARE_EXCEPTION(Name, Parent)                 \
  class Name : public Parent {                              \
   public:                                                  \
    using Parent::Parent;                                   \
  }

KAV_DECLARE_EXCEPTION(EAbort, Exception);
KAV_DECLARE_EXCEPTION(EHeapException, Exception);
KAV_DECLARE_EXCEPTION(EOutOfMemory, EHeapException);
KAV_DECLARE_EXCEPTION(EInvalidPointer, EHeapException);
KAV_DECLARE_EXCEPTION(EExternal, Exception);
KAV_DECLARE_EXCEPTION(EExternalException, EExternal);
KAV_DECLARE_EXCEPTION(EIntError, EExternal);
KAV_DECLARE_EXCEPTION(EDivByZero, EIntError);
KAV_DECLARE_EXCEPTION(ERangeError, EIntError);
KAV_DECLARE_EXCEPTION(EIntOverflow, EIntError);
KAV_DECLARE_EXCEPTION(EMathError, EExternal);
KAV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
KAV_DECLARE_EXCEPTION(EZeroDivide, EMathError);
KAV_DECLARE_EXCEPTION(EOverflow, EMathError);
KAV_DECLARE_EXCEPTION(EUnderflow, EMathError);
KAV_DECLARE_EXCEPTION(EAccessViolation, EExternal);
KAV_DECLARE_EXCEPTION(EPrivilege, EExternal);
KAV_DECLARE_EXCEPTION(EStackOverflow, EExternal);
KAV_DECLARE_EXCEPTION(EControlC, EExternal);
KAV_DECLARE_EXCEPTION(EInvalidCast, Exception);
KAV_DECLARE_EXCEPTION(EVariantError, Exception);
KAV_DECLARE_EXCEPTION(EAssertionFailed, Exception);
KAV_DECLARE_EXCEPTION(EAbstractError, Exception);
KAV_DECLARE_EXCEPTION(EIntfCastError, Exception);
KAV_DECLARE_EXCEPTION(ESafecallException, Exception);

class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int32_t errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int32_t ErrorCode;
};

class EOSError : public Exception {
 public:
  EOSError(std::string message, uint32_t errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  uint32_t ErrorCode;
};

// The base of the system's own exceptions. Created without a message, it carries
// "Ostrel Exception: " and its class name in double quotes.
class TCommonException : public Exception {
 public:
  TCommonException() { BuildMessage(); }
  explicit TCommonException(std::string message) : Exception(std::move(message)) {}

 protected:
  struct NoBuild {};
  explicit TCommonException(NoBuild) {}
  // Slot 0: sets Message from the class name.
  virtual void BuildMessage();
};

// Declares a TCommonException descendant whose default message names its own class.
#define KAV_DECLARE_COMMON_EXCEPTION(Name, Parent)          \
  class Name : public Parent {                              \
   public:                                                  \
    Name() : Parent(NoBuild{}) { BuildMessage(); }          \
    explicit Name(std::string message)                      \
        : Parent(std::move(message)) {}                     \
                                                            \
   protected:                                               \
    explicit Name(NoBuild tag) : Parent(tag) {}             \
  }

// The file exceptions: plain exceptions with a message and an error code.
class EFileError : public Exception {
 public:
  explicit EFileError(std::string message, uint32_t errorCode = 0)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  uint32_t ErrorCode;
};
KAV_DECLARE_EXCEPTION(EFileOpenError, EFileError);
KAV_DECLARE_EXCEPTION(EFileSeekError, EFileError);
KAV_DECLARE_EXCEPTION(EFileReadError, EFileError);
KAV_DECLARE_EXCEPTION(EFileWriteError, EFileError);
KAV_DECLARE_EXCEPTION(EFileAccessError, EFileError);

// ---- the run-time error table ------------------------------------------------------------

// Raises the exception the run-time error table gives for a code (1-23; any other code is an
// EInOutError with the I/O text of ioCode).
[[noreturn]] void RaiseRunError(int32_t code, int32_t ioCode = 0);
// The table's message for a code, without raising.
std::string RunErrorMessage(int32_t code, int32_t ioCode = 0);
// The table entry an operating-system exception code maps to (22 for unknown codes).
int32_t RunErrorFromOSCode(uint32_t osCode);
// "Access violation at address ... " as the system words it; module empty when the address
// is in no module.
std::string AccessViolationText(const void* codeAddress, const std::string& module, bool write,
                                const void* dataAddress);

// ---- operating-system errors ---------------------------------------------------------------

// The system's text for an error code, at most 256 characters, trailing blanks, control
// characters and '.' removed.
std::string SysErrorMessage(uint32_t code);
// Raises EOSError for the thread's last error.
[[noreturn]] void RaiseLastOSError();

// ---- reporting -------------------------------------------------------------------------------

// "Exception <class>  in module <module> at <address>" and, for an Exception, ".\r\n<message>.\r\n";
// cut to maxLength characters.
std::string ExceptionErrorMessage(const std::exception* object, const void* address, size_t maxLength);
// Shows an exception: nothing for EAbort; otherwise the text goes to the debug output and to a
// message box "Application Error" (or to standard output in a console program).
void ShowException(const std::exception* object, const void* address);
// "<class>: <message>" of the exception being handled, for a log line; call it in a handler.
std::string CurrentExceptionText();
// Whether this is a console program (reports go to standard output). Set at start-up.
void SetConsoleProgram(bool console);

// The top-level guard: runs body; an exception that escapes is shown (unless it is EAbort)
// and the answer is exit code 1. Without an exception the answer is body's.
int RunGuarded(int (*body)(void*), void* context);

// The program's exit code as the runtime keeps it: 0 until the program sets it. A process
// ended before its main returns (a shutdown that gave up waiting) exits with it.
int32_t ExitCode();
void SetExitCode(int32_t code);

// The exception being handled, when called inside a handler; null otherwise.
const std::exception* ExceptObject();
const void* ExceptAddr();

// Start-up and shutdown of the unit: the pre-built heap exceptions and the first assertion
// hook (which also shows a stop box), replaced when the assertion reporter starts.
void InitExceptions();
void DoneExceptions();
const EOutOfMemory& OutOfMemoryInstance();
const EInvalidPointer& InvalidPointerInstance();
