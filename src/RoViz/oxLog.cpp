/*
 * Formats log lines with an optional prefix, thread id and run-time stamp and hands each to an
 * output callback, which by default calls the virtual Output. Descendants send output to the
 * debugger or to a stream as UTF-8 with a BOM and CRLF, the stream log being exclusive, so its
 * WriteLine runs behind a critical section. A single process-wide log sits behind a mutex; InitLog
 * and DoneLog are counted so nested pairs set it up and tear it down once, and the start time they
 * record feeds the banner, footer and time stamps.
 */
#include "RoViz/oxLog.h"

#include <cstdio>
#include <mutex>

#include "RoViz/Win32/oqFileStream.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxDateText.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

std::mutex gLogLock;
// GetLog hands out the raw pointer taken under the lock, not a new reference.
TRef<TLog> gLog;
win::SYSTEMTIME gStartTime{};
// Tick taken by InitLog; LogRunTimeMs subtracts it in unsigned 32-bit arithmetic, so the
// difference stays right across one wrap of the counter.
uint32_t gStartClock = 0;

// Widens byte by byte, which converts correctly only for ASCII such as digits.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Decimal(int64_t value) { return Ascii(std::to_string(value)); }

std::u16string FloatText(double value) {
  char buffer[64];
  // Up to 16 significant digits: 0.1 prints as "0.1" and 1e20 as "1e+20".
  std::snprintf(buffer, sizeof buffer, "%.16g", value);
  return Ascii(buffer);
}

std::u16string Joined(const std::vector<std::u16string>& parts) {
  std::u16string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) text += u", ";
    text += parts[i];
  }
  return text;
}

}  // namespace

// ---- TLog -------------------------------------------------------------------------------------

TLog::TLog() : OutputHandler([this](const std::u16string& line) { Output(line); }) {}

// The default sink discards the line.
void TLog::Output(const std::u16string&) {}

void TLog::WriteLine(const std::u16string& text) {
  // Layout: prefix, then "#" and the thread id in hex, then "[ms] ", then the text, e.g. "#1A2C
  // [1500] started".
  std::u16string line = Prefix;
  if (ShowThreadId) {
    line += u'#';
    line += IntToHex(win::GetCurrentThreadId(), 4);
    line += u' ';
  }
  if (ShowTime) {
    line += u'[';
    line += Decimal(LogRunTimeMs());
    line += u"] ";
  }
  line += text;
  // Goes through the handler rather than Output, so the callback can be replaced; an empty handler
  // drops the line.
  if (OutputHandler) OutputHandler(line);
}

void TLog::WriteInt(const std::u16string& prefix, int64_t value, const std::u16string& suffix) {
  WriteLine(prefix + Decimal(value) + suffix);
}

void TLog::WriteFloat(const std::u16string& prefix, double value, const std::u16string& suffix) {
  WriteLine(prefix + FloatText(value) + suffix);
}

void TLog::WriteFloats(const std::u16string& prefix, const std::vector<double>& values, const std::u16string& suffix) {
  std::vector<std::u16string> parts;
  for (double v : values) parts.push_back(FloatText(v));
  WriteLine(prefix + Joined(parts) + suffix);
}

void TLog::WriteBool(const std::u16string& prefix, bool value, const std::u16string& suffix) {
  WriteLine(prefix + (value ? u"True" : u"False") + suffix);
}

void TLog::WriteInts(const std::u16string& prefix, const std::vector<int64_t>& values, const std::u16string& suffix) {
  std::vector<std::u16string> parts;
  for (int64_t v : values) parts.push_back(Decimal(v));
  WriteLine(prefix + Joined(parts) + suffix);
}

void TLog::StartTimer(uint32_t& mark) { mark = win::timeGetTime(); }

void TLog::WriteElapsed(const std::u16string& prefix, uint32_t mark, const std::u16string& suffix) {
  // The cast keeps the difference as unsigned 32-bit before it widens, so a wrapped tick counter
  // still gives the elapsed milliseconds.
  WriteLine(prefix + Decimal(static_cast<uint32_t>(win::timeGetTime() - mark)) + suffix);
}

void TLog::WritePlain(const std::vector<std::u16string>& lines) {
  bool showThreadId = ShowThreadId, showTime = ShowTime;
  // Banner and footer lines go out without thread id or time; the flags are restored on both the
  // normal and the exception path.
  ShowThreadId = ShowTime = false;
  try {
    for (const std::u16string& line : lines) WriteLine(line);
  } catch (...) {
    ShowThreadId = showThreadId;
    ShowTime = showTime;
    throw;
  }
  ShowThreadId = showThreadId;
  ShowTime = showTime;
}

void TLog::WriteBanner() {
  std::u16string program = ProgramPath();
  // Falls back to the module's own file name when no program path is set.
  if (program.empty()) program = win::GetModuleFileNameW(nullptr);
  WritePlain({u"", std::u16string(64, u'='), u"Program : " + program, u"started : " + DateTimeText(gStartTime),
              std::u16string(64, u'=')});
}

void TLog::WriteFooter() {
  WritePlain({u"", std::u16string(64, u'-'),
              u"Program stoped : " + NowText() + u" (work time : " + Decimal(LogRunTimeMs()) + u" ms)",
              std::u16string(64, u'-')});
}

void TStdLog::Output(const std::u16string& line) { win::OutputDebugStringW(line); }

TExclLog::TExclLog() : lock_(MakeRef<TCriticalSection>()) {}

void TExclLog::WriteLine(const std::u16string& text) {
  // Leaving on both the normal and the exception path keeps the section from staying entered after
  // a throw.
  lock_->Enter();
  try {
    TLog::WriteLine(text);
  } catch (...) {
    lock_->Leave();
    throw;
  }
  lock_->Leave();
}

void TExclLog::Dispose() {
  lock_.reset();
  TLog::Dispose();
}

TStreamLog::TStreamLog(TRef<TStream> stream, bool ownsStream) : Stream(std::move(stream)), OwnsStream(ownsStream) {}

void TStreamLog::Output(const std::u16string& line) {
  if (!Stream) return;
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  // A BOM is written only into an empty stream, so a file opened for appending that already has
  // content gets none.
  if (Stream->GetSize() == 0) Stream->WriteBuf(kBom, 3);
  std::string bytes = WideToUtf8(line);
  bytes += "\r\n";
  Stream->WriteBytes(bytes, 1, static_cast<int32_t>(bytes.size()));
}

void TStreamLog::CloseStream() {
  // The log's reference goes; an owned stream (the log's alone) is freed and closed with it,
  // a shared one stays with its other holders.
  Stream.reset();
}

void TStreamLog::Dispose() {
  CloseStream();
  TExclLog::Dispose();
}

TFileLog::TFileLog(const std::u16string& fileName, bool append) {
  std::u16string name = fileName.empty() ? DefaultLogFileName() : fileName;
  // Appending opens or creates the file and then seeks to its end; otherwise the file is created
  // or truncated. Other openers may read it meanwhile.
  auto file = MakeRef<TFileStream>(name, append ? win::OPEN_ALWAYS : win::CREATE_ALWAYS, win::FILE_SHARE_READ,
                                   win::GENERIC_READ | win::GENERIC_WRITE);
  if (append) file->SetPosition(file->GetSize());
  Stream = file;
  OwnsStream = true;
}

// ---- process state --------------------------------------------------------------------------

TLog* GetLog() {
  std::lock_guard<std::mutex> guard(gLogLock);
  return gLog.get();
}

void SetLog(TRef<TLog> log) {
  TRef<TLog> old;
  {
    std::lock_guard<std::mutex> guard(gLogLock);
    // Setting the current log again changes nothing; a null argument installs a plain TLog whose
    // Output discards every line.
    if (log && log.get() == gLog.get()) return;
    // The old log moves into a local that outlives the lock, so its release runs after the mutex
    // is unlocked.
    old = std::move(gLog);
    gLog = log ? std::move(log) : MakeRef<TLog>();
  }
}

void WriteToGlobalLog(const std::u16string& text) {
  if (TLog* log = GetLog()) log->WriteLine(text);
}

std::u16string DateTimeText(const win::SYSTEMTIME& time) {
  // Date as DD.MM.YYYY followed by the time down to milliseconds.
  return SystemTimeToText(time, u"DD.MM.YYYY", kTimeHours | kTimeMinutes | kTimeSeconds | kTimeMilliseconds);
}

std::u16string NowText() {
  win::SYSTEMTIME now;
  win::GetLocalTime(&now);
  return DateTimeText(now);
}

uint32_t LogRunTimeMs() { return win::timeGetTime() - gStartClock; }

std::u16string DefaultLogFileName() {
  std::u16string program = ProgramPath();
  if (program.empty()) program = win::GetModuleFileNameW(nullptr);
  return ChangeFileExt(program, u".log");
}

namespace {
int32_t gLogInit = 0;
}  // namespace

void InitLog() {
  // Only the first of nested calls records the start time and installs the default log.
  if (gLogInit++ != 0) return;
  win::GetLocalTime(&gStartTime);
  gStartClock = win::timeGetTime();
  SetLog(nullptr);
}

void DoneLog() {
  // A call at zero does nothing; only the call that brings the count back to zero drops the log,
  // after which GetLog returns nil.
  if (gLogInit <= 0 || --gLogInit != 0) return;
  TRef<TLog> old;
  std::lock_guard<std::mutex> guard(gLogLock);
  // old was declared before the guard, so the log is released after the mutex is unlocked.
  old = std::move(gLog);
}
