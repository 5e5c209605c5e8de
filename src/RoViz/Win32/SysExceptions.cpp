/*
 * Provides a bounded printf-like Format over a list of variant arguments, texts and exception
 * objects for numbered run-time errors, OS error texts, and reporting of exceptions that escape.
 * Raising paths build their text with RunErrorMessage or SysErrorMessage and then throw the
 * matching class. ShowException and RunGuarded are the last stop, and an EAbort is never shown.
 * InitExceptions installs a hook that shows a box before the usual report. DoneExceptions removes
 * that hook, and if a std::exception is being handled at that moment it shows it and exits with
 * code 1.
 */
#include "RoViz/Win32/SysExceptions.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>
#include <iostream>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textconv.h"

namespace {

// Caps on Format output (also on width and precision), on OS error text, and on shown text.
constexpr size_t kFormatLimit = 2048;
constexpr size_t kSysErrorLimit = 256;
constexpr size_t kShowLimit = 1024;

bool gConsoleProgram = false;

// Narrow text is returned as is and UTF-16 is converted to UTF-8. Any other kind gives an empty
// string, and the wide flag has no effect.
std::string ArgToText(const TFormatArg& arg, bool wide) {
  if (auto* s = std::get_if<std::string>(&arg)) return *s;
  if (auto* w = std::get_if<std::u16string>(&arg)) return win::Utf16ToUtf8(*w);
  (void)wide;
  return std::string();
}

// Integers and pointers are read as numbers; any other kind gives 0.
int64_t ArgToInt(const TFormatArg& arg) {
  if (auto* i = std::get_if<int64_t>(&arg)) return *i;
  if (auto* p = std::get_if<const void*>(&arg)) return static_cast<int64_t>(reinterpret_cast<intptr_t>(*p));
  return 0;
}

}  // namespace

std::string Exception::ClassName() const { return ClassNameOf(typeid(*this)); }

void TCommonException::BuildMessage() { Message = "Ostrel Exception: \"" + ClassName() + "\""; }

// Copies plain characters and expands each %[flags][width][.precision][l|h]type with the arguments
// in order. The output stops growing at kFormatLimit, but a single field can pass that limit, so
// the result is cut at the end.
std::string Format(const std::string& format, const std::vector<TFormatArg>& args) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < format.size() && out.size() < kFormatLimit) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    // A lone '%' at the end is dropped.
    if (i >= format.size()) break;
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left = false, alternate = false, zero = false;
    for (; i < format.size(); ++i) {
      if (format[i] == '-') left = true;
      else if (format[i] == '#') alternate = true;
      else if (format[i] == '0') zero = true;
      else break;
    }
    size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
      width = std::min<size_t>(width * 10 + (format[i++] - '0'), kFormatLimit);
    bool hasPrecision = false;
    size_t precision = 0;
    if (i < format.size() && format[i] == '.') {
      hasPrecision = true;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        precision = std::min<size_t>(precision * 10 + (format[i++] - '0'), kFormatLimit);
    }
    bool longForm = false;
    // Both 'l' and 'h' are consumed, but only 'l' sets longForm, and only 's' reads it.
    if (i < format.size() && (format[i] == 'l' || format[i] == 'h')) longForm = format[i++] == 'l';
    if (i >= format.size()) break;
    char type = format[i++];
    // A specification without an argument reads 0.
    TFormatArg arg = next < args.size() ? args[next] : TFormatArg(int64_t(0));
    ++next;
    std::string field;
    char buffer[40];
    switch (type) {
      case 'c':
      case 'C':
        field = std::string(1, static_cast<char>(ArgToInt(arg)));
        break;
      case 'd':
      case 'i': {
        // The value is cut to 32 bits, and the sign is kept apart so that zero padding goes after
        // it. "%05d" with -42 gives "-0042". As in printf, the 0 flag is ignored with a precision
        // or with '-'.
        int64_t v = static_cast<int32_t>(ArgToInt(arg));
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v < 0 ? -v : v));
        std::string digits = buffer;
        if (hasPrecision && digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
        field = (v < 0 ? "-" : "") + digits;
        if (zero && !left && !hasPrecision && field.size() < width)
          field.insert(v < 0 ? 1 : 0, width - field.size(), '0');
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        // 'u', 'x' and 'X' are cut to 32 bits. 'p' keeps 64 bits and prints twice the pointer size
        // in hex digits, so 16 digits on a 64-bit build.
        uint64_t v = type == 'p' ? static_cast<uint64_t>(ArgToInt(arg))
                                 : static_cast<uint32_t>(ArgToInt(arg));
        if (type == 'u') std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(v));
        else if (type == 'p') std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(sizeof(void*) * 2), static_cast<unsigned long long>(v));
        else std::snprintf(buffer, sizeof buffer, type == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(v));
        std::string digits = buffer;
        if (hasPrecision && digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
        // '#' adds the prefix only for 'x' or 'X' with a non-zero value.
        std::string prefix = alternate && type != 'u' && type != 'p' && v != 0 ? (type == 'x' ? "0x" : "0X") : "";
        field = prefix + digits;
        if (zero && !left && !hasPrecision && field.size() < width)
          field.insert(prefix.size(), width - field.size(), '0');
        break;
      }
      case 's':
      case 'S':
        field = ArgToText(arg, type == 'S' || longForm);
        if (hasPrecision && field.size() > precision) field.resize(precision);
        break;
      default:
        // An unknown type is copied as it stands.
        field = std::string(1, type);
        // The argument is not consumed, so it goes to the next specification.
        --next;
        break;
    }
    if (field.size() < width) {
      if (left) field.append(width - field.size(), ' ');
      else field.insert(0, width - field.size(), ' ');
    }
    out += field;
  }
  if (out.size() > kFormatLimit) out.resize(kFormatLimit);
  return out;
}

// ---- run-time errors -----------------------------------------------------------------------

std::string RunErrorMessage(int32_t code, int32_t ioCode) {
  // Codes 15 to 20 index this table, so 17 gives "Variant method calls not supported". A code not
  // listed falls through to the I/O text, and an unknown ioCode of 7 gives "I/O error 7". Code
  // 22's text is returned with its %x unexpanded.
  static const char* const kVariant[] = {
      "Invalid variant type conversion", "Invalid variant operation",
      "Variant method calls not supported", "Error creating variant or safe array",
      "Invalid argument", "Variant or safe array index out of bounds"};
  switch (code) {
    case 1: return "Out of memory";
    case 2: return "Invalid pointer operation";
    case 3: return "Division by zero";
    case 4: return "Range check error";
    case 5: return "Integer overflow";
    case 6: return "Invalid floating point operation";
    case 7: return "Floating point division by zero";
    case 8: return "Floating point overflow";
    case 9: return "Floating point underflow";
    case 10: return "Invalid class typecast";
    case 11: return "Access violation";
    case 12: return "Privileged instruction";
    case 13: return "Control-C hit";
    case 14: return "Stack overflow";
    case 15: case 16: case 17: case 18: case 19: case 20: return kVariant[code - 15];
    case 21: return "Assertion failed";
    case 22: return "External exception %x";
    case 23: return "Interface not supported";
    default: break;
  }
  switch (ioCode) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return Format("I/O error %d", {int64_t(ioCode)});
  }
}

// Codes 1 and 2 throw copies of the shared instances. Any code not listed, 0 included, throws
// EInOutError carrying ioCode.
void RaiseRunError(int32_t code, int32_t ioCode) {
  std::string m = RunErrorMessage(code, ioCode);
  switch (code) {
    case 1: throw OutOfMemoryInstance();
    case 2: throw InvalidPointerInstance();
    case 3: throw EDivByZero(m);
    case 4: throw ERangeError(m);
    case 5: throw EIntOverflow(m);
    case 6: throw EInvalidOp(m);
    case 7: throw EZeroDivide(m);
    case 8: throw EOverflow(m);
    case 9: throw EUnderflow(m);
    case 10: throw EInvalidCast(m);
    case 11: throw EAccessViolation(m);
    case 12: throw EPrivilege(m);
    case 13: throw EControlC(m);
    case 14: throw EStackOverflow(m);
    case 15: case 16: case 17: case 18: case 19: case 20: throw EVariantError(m);
    case 21: throw EAssertionFailed(m);
    case 22: throw EExternalException(m);
    case 23: throw EIntfCastError(m);
    default: throw EInOutError(m, ioCode);
  }
}

// Maps OS exception codes onto the run-error numbers that RaiseRunError takes. Any code not listed
// becomes 22.
int32_t RunErrorFromOSCode(uint32_t osCode) {
  switch (osCode) {
    case 0xC0000094u: return 3;
    case 0xC000008Cu: return 4;
    case 0xC0000095u: return 5;
    case 0xC000008Fu: case 0xC0000090u: case 0xC0000092u: return 6;
    case 0xC000008Eu: return 7;
    case 0xC0000091u: return 8;
    case 0xC000008Du: case 0xC0000093u: return 9;
    case 0xC0000005u: return 11;
    case 0xC0000096u: return 12;
    case 0xC000013Au: return 13;
    case 0xC00000FDu: return 14;
    default: return 22;
  }
}

// When there is no module name, the "in module" part is left out.
std::string AccessViolationText(const void* codeAddress, const std::string& module, bool write,
                                const void* dataAddress) {
  const char* access = write ? "Write" : "Read";
  if (module.empty())
    return Format("Access violation at address %p. %s of address %p",
                  {codeAddress, std::string(access), dataAddress});
  return Format("Access violation at address %p in module '%s'. %s of address %p",
                {codeAddress, module, std::string(access), dataAddress});
}

// ---- operating-system errors -----------------------------------------------------------------

std::string SysErrorMessage(uint32_t code) {
  // The text is capped first, then trailing spaces, control characters and periods are stripped so
  // that it fits mid-sentence.
  std::string text = win::FormatMessageA(code);
  if (text.size() > kSysErrorLimit) text.resize(kSysErrorLimit);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
    text.pop_back();
  return text;
}

void RaiseLastOSError() {
  uint32_t code = win::GetLastError();
  // With no error code set, a generic text is used.
  if (code == 0) throw EOSError("A call to an OS function failed", 0);
  // For example: "System Error.  Code: 5.\r\n" followed by the system's text.
  throw EOSError(Format("System Error.  Code: %d.\r\n%s", {int64_t(code), SysErrorMessage(code)}), code);
}

// ---- reporting -------------------------------------------------------------------------------

namespace {

// dladdr finds the loaded object, and the address is made relative to its base. Otherwise,
// including for a null address, the program's own path is used with the absolute address. Only the
// file name after the last '/' is returned.
std::string ModuleOf(const void* address, uintptr_t* relative) {
  Dl_info info{};
  std::string name;
  if (address && dladdr(address, &info) && info.dli_fname) {
    name = info.dli_fname;
    *relative = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  } else {
    // Not in a module: the main module's name with the absolute address.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    name = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("?");
    *relative = reinterpret_cast<uintptr_t>(address);
  }
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ClassNameOfException(const std::exception* object) {
  if (!object) return "Exception";
  return ClassNameOf(typeid(*object));
}

}  // namespace

// The relative address is printed as at least 8 hex digits. Message is used for Exception
// subclasses and what() for other exceptions. The text is cut to maxLength.
std::string ExceptionErrorMessage(const std::exception* object, const void* address, size_t maxLength) {
  uintptr_t relative = 0;
  std::string module = ModuleOf(address, &relative);
  char hex[24];
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(relative));
  std::string text = "Exception " + ClassNameOfException(object) + "  in module " + module + " at " + hex;
  if (auto* e = dynamic_cast<const Exception*>(object)) text += ".\r\n" + e->Message + ".\r\n";
  else if (object) text += ".\r\n" + std::string(object->what()) + ".\r\n";
  if (text.size() > maxLength) text.resize(maxLength);
  return text;
}

void SetConsoleProgram(bool console) { gConsoleProgram = console; }

// An EAbort is never shown. A console program prints to stdout; otherwise the text goes to debug
// output and a task-modal box.
void ShowException(const std::exception* object, const void* address) {
  if (dynamic_cast<const EAbort*>(object)) return;
  std::string text = ExceptionErrorMessage(object, address, kShowLimit);
  if (gConsoleProgram) {
    std::cout << text << "\r\n" << std::flush;
    return;
  }
  win::OutputDebugStringA(text);
  win::MessageBoxA(nullptr, text, "Application Error", win::MB_ICONSTOP | win::MB_TASKMODAL);
}

// Returns the body's result, or 1 after showing any exception that escapes it, std::exception or
// not.
int RunGuarded(int (*body)(void*), void* context) {
  try {
    return body(context);
  } catch (const std::exception& e) {
    ShowException(&e, nullptr);
  } catch (...) {
    ShowException(nullptr, nullptr);
  }
  return 1;
}

namespace {
std::atomic<int32_t> gExitCode{0};
}  // namespace

int32_t ExitCode() { return gExitCode.load(); }
void SetExitCode(int32_t code) { gExitCode.store(code); }

// Rethrowing the current exception is the way to get a reference to it. An exception not derived
// from std::exception gives null.
const std::exception* ExceptObject() {
  std::exception_ptr current = std::current_exception();
  if (!current) return nullptr;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return &e;  // the object lives while the caller's handler runs
  } catch (...) {
  }
  return nullptr;
}

std::string CurrentExceptionText() {
  const std::exception* object = ExceptObject();
  if (!object) return "an exception of an unknown type";
  return ClassNameOf(typeid(*object)) + ": " + object->what();
}

const void* ExceptAddr() { return nullptr; }  // C++ keeps no raise address

namespace {

// Built once; RaiseRunError throws copies of these.
const EOutOfMemory gOutOfMemory("Out of memory");
const EInvalidPointer gInvalidPointer("Invalid pointer operation");

// Shows the box first, then makes the usual report, which raises EAbort.
void BoxingAssertionHook(const std::string& message, const std::string& file, int32_t line) {
  win::MessageBoxA(nullptr, AssertionText(message, file, line), "Error", win::MB_ICONSTOP);
  ReportAssertion(message, file, line, true);
}

}  // namespace

const EOutOfMemory& OutOfMemoryInstance() { return gOutOfMemory; }
const EInvalidPointer& InvalidPointerInstance() { return gInvalidPointer; }

void InitExceptions() { SetAssertionHook(&BoxingAssertionHook); }

void DoneExceptions() {
  // A null hook restores the default reporter.
  SetAssertionHook(nullptr);
  if (const std::exception* pending = ExceptObject()) {
    ShowException(pending, nullptr);
    std::_Exit(1);
  }
}
