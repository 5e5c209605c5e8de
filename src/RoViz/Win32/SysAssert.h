// The assertion reporter and debug output.
//
// Every assertion of the system goes through ReportAssertion: it writes
// "Asseertion with message: '<message>' (<file>, line: <line>)" to the debug output, calls the
// optional assertion callback, and unwinds the current operation with the silent EAbort.
// Callers that must not throw (the release protocol of TRefObject) report without raising.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The full text of an assertion report.
std::string AssertionText(const std::string& message, const std::string& file, int32_t line);

// Reports a failed assertion; raises EAbort with the text unless raise is false.
void ReportAssertion(const std::string& message, const std::string& file, int32_t line,
                     bool raise = true);

// The optional callback told of every assertion (message, file, line). None is installed by
// the libraries; tests use it.
using TAssertionCallback = std::function<void(const std::string&, const std::string&, int32_t)>;
void SetAssertionCallback(TAssertionCallback callback);

// The assertion hook in force. Start-up first installs a version that also shows a stop box,
// then StartAssertionReporter installs ReportAssertion.
using TAssertionHook = void (*)(const std::string& message, const std::string& file, int32_t line);
void SetAssertionHook(TAssertionHook hook);
TAssertionHook GetAssertionHook();
void StartAssertionReporter();
// The reporter unit's start-up: StartAssertionReporter, keeping the hook in force, which
// DoneAssertionReporter puts back. Counted.
void InitAssertionReporter();
void DoneAssertionReporter();
// Reports through the hook in force (raising).
[[noreturn]] void AssertionFailed(const std::string& message, const std::string& file, int32_t line);

// Checks a precondition: on failure reports the message with this source file and line.
#define KAV_ASSERT(condition, message)                              \
  do {                                                              \
    if (!(condition)) AssertionFailed((message), __FILE__, __LINE__); \
  } while (0)

// "$" and the current thread id in upper-case hex: 4 digits below 0x10000, else 8.
std::string ThreadIdText();
void DebugOutput(const std::u16string& text);
void DebugOutput(const std::string& text);
// ThreadIdText, a blank and the text.
void DebugOutputWithThread(const std::string& text);
