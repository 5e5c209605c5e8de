// The process-wide log and its family: a plain log that drops every line, a log to the
// debugger output, a serialised log, a log to a stream (UTF-8 with a byte-order mark, CR LF
// line ends) and a log to a file.
//
// Line format: Prefix, then "#<thread id, at least 4 upper-case hex digits> " when
// ShowThreadId is set, then "[<ms since start>] " when ShowTime is set, then the text. The
// typed writers print 64-bit integers whole.
//
// Concurrency: TExclLog and its descendants serialise WriteLine; a plain TLog or TStdLog does
// not lock. SetLog is meant for start-up and shutdown, while one thread writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqThreads2.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/kernel.h"

class TLog : public TRefObject {
 public:
  using THandler = std::function<void(const std::u16string& line)>;

  TLog();

  // Slot 1: the raw output of one finished line; nothing in TLog.
  virtual void Output(const std::u16string& line);
  // Slot 2: decorates the text and hands the line to OutputHandler.
  virtual void WriteLine(const std::u16string& text);

  void WriteInt(const std::u16string& prefix, int64_t value, const std::u16string& suffix);
  void WriteFloat(const std::u16string& prefix, double value, const std::u16string& suffix);
  void WriteFloats(const std::u16string& prefix, const std::vector<double>& values, const std::u16string& suffix);
  void WriteBool(const std::u16string& prefix, bool value, const std::u16string& suffix);
  void WriteInts(const std::u16string& prefix, const std::vector<int64_t>& values, const std::u16string& suffix);
  // Any point with x, y and any rectangle with left, top, right, bottom.
  template <class P>
  void WritePoint(const std::u16string& prefix, const P& point, const std::u16string& suffix) {
    WriteInts(prefix, {int64_t(point.x), int64_t(point.y)}, suffix);
  }
  template <class R>
  void WriteRect(const std::u16string& prefix, const R& rect, const std::u16string& suffix) {
    WriteInts(prefix, {int64_t(rect.left), int64_t(rect.top), int64_t(rect.right), int64_t(rect.bottom)}, suffix);
  }
  void StartTimer(uint32_t& mark);
  void WriteElapsed(const std::u16string& prefix, uint32_t mark, const std::u16string& suffix);
  void WriteBanner();
  void WriteFooter();

  // Every finished line goes here; the constructor points it at Output.
  THandler OutputHandler;
  std::u16string Prefix;
  bool ShowThreadId = false;
  bool ShowTime = false;

 protected:
  // Writes the lines with both decorations off, restoring them afterwards.
  void WritePlain(const std::vector<std::u16string>& lines);
};

// Lines go to the debugger output.
class TStdLog : public TLog {
 public:
  void Output(const std::u16string& line) override;
};

// Lines from several threads never interleave.
class TExclLog : public TLog {
 public:
  TExclLog();
  void WriteLine(const std::u16string& text) override;

 protected:
  void Dispose() override;

 private:
  TRef<TCriticalSection> lock_;
};

class TStreamLog : public TExclLog {
 public:
  TStreamLog(TRef<TStream> stream, bool ownsStream);
  // UTF-8 with CR LF; a byte-order mark first when the stream is empty.
  void Output(const std::u16string& line) override;
  // Slot 3: lets go of the stream (closing it when owned).
  virtual void CloseStream();

  TRef<TStream> Stream;
  bool OwnsStream = false;

 protected:
  TStreamLog() = default;
  void Dispose() override;
};

// A log file: with append, opened or created and written at its end; without, made anew. An
// empty name means DefaultLogFileName. Raises EFileOpenError when the file cannot be opened.
class TFileLog : public TStreamLog {
 public:
  TFileLog(const std::u16string& fileName, bool append);
};

TLog* GetLog();
// Installs the log (null installs a fresh plain TLog); the previous one is freed. Installing
// the log already in place changes nothing.
void SetLog(TRef<TLog> log);
void WriteToGlobalLog(const std::u16string& text);

// "DD.MM.YYYY HH:MM:SS.mmm".
std::u16string DateTimeText(const win::SYSTEMTIME& time);
std::u16string NowText();
// The millisecond clock minus its value when the log unit started.
uint32_t LogRunTimeMs();
std::u16string DefaultLogFileName();

// Records the start time and clock and installs a plain log; DoneLog frees the log.
void InitLog();
void DoneLog();
