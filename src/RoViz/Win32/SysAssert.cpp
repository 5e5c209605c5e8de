/*
 * Builds and reports the text of failed assertions, and writes debug output tagged with the thread
 * id. AssertionFailed calls whatever hook gHook holds; the default is ReportAndRaise.
 * InitAssertionReporter (counted) saves the hook in force before reinstalling the default so that
 * DoneAssertionReporter can restore it. The optional callback sits behind a mutex.
 */
#include "RoViz/Win32/SysAssert.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "RoViz/Win32/SysExceptions.h"
#include "platform/kernel/kernel.h"

namespace {

std::mutex gCallbackLock;
TAssertionCallback gCallback;

// Adapts ReportAssertion to the hook signature, always raising.
void ReportAndRaise(const std::string& message, const std::string& file, int32_t line) {
  ReportAssertion(message, file, line, true);
}

std::atomic<TAssertionHook> gHook{&ReportAndRaise};

}  // namespace

std::string AssertionText(const std::string& message, const std::string& file, int32_t line) {
  return "Asseertion with message: '" + message + "'" + " (" + file + ", line: " +
         std::to_string(line) + ")";
}

void ReportAssertion(const std::string& message, const std::string& file, int32_t line, bool raise) {
  std::string text = AssertionText(message, file, line);
  win::OutputDebugStringA(text);
  TAssertionCallback callback;
  {
    std::lock_guard<std::mutex> guard(gCallbackLock);
    callback = gCallback;
  }
  if (callback) callback(message, file, line);
  if (raise) throw EAbort(text);
}

void SetAssertionCallback(TAssertionCallback callback) {
  std::lock_guard<std::mutex> guard(gCallbackLock);
  gCallback = std::move(callback);
}

// A null hook falls back to the default reporter.
void SetAssertionHook(TAssertionHook hook) { gHook = hook ? hook : &ReportAndRaise; }

TAssertionHook GetAssertionHook() { return gHook.load(); }

void StartAssertionReporter() { gHook = &ReportAndRaise; }

namespace {
int32_t gReporterInit = 0;
TAssertionHook gHookBeforeReporter = nullptr;
}  // namespace

void InitAssertionReporter() {
  if (gReporterInit++ != 0) return;
  gHookBeforeReporter = gHook.load();
  StartAssertionReporter();
}

void DoneAssertionReporter() {
  if (gReporterInit <= 0 || --gReporterInit != 0) return;
  SetAssertionHook(std::exchange(gHookBeforeReporter, nullptr));
}

void AssertionFailed(const std::string& message, const std::string& file, int32_t line) {
  gHook.load()(message, file, line);
  // A hook that returns still ends the operation.
  throw EAbort(AssertionText(message, file, line));
}

std::string ThreadIdText() {
  win::DWORD id = win::GetCurrentThreadId();
  char buffer[16];
  // For example, id 0x1A4 gives "$01A4" and 0x12345 gives "$00012345".
  std::snprintf(buffer, sizeof buffer, id < 0x10000 ? "$%04X" : "$%08X", id);
  return buffer;
}

void DebugOutput(const std::u16string& text) { win::OutputDebugStringW(text); }
void DebugOutput(const std::string& text) { win::OutputDebugStringA(text); }

void DebugOutputWithThread(const std::string& text) { DebugOutput(ThreadIdText() + " " + text); }
