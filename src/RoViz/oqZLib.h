// Decompressing streams over zlib: TZDecompressionStream reads zlib-wrapped data, TInflateStream
// raw deflate data (as the show container stores it), both from a source stream that they do not
// own. zlib is started through its own header's macros, so the version and record size always
// match the library linked.
//
// Reads fail with EZDecompressionError on corrupt data (zlib's text) and on data that ends
// inside a deflate block ("Compressed data is truncated"): a short file is never passed off as a
// whole one. Data that ends exactly between two blocks, before the final one, is accepted as
// complete and noted in the log.
//
// Seeking goes from the beginning only: to 0 restarts zlib; forward decompresses and discards;
// backward to any other place raises "Invalid ZStream operation!".
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxStream.h"

KAV_DECLARE_EXCEPTION(EZLibError, Exception);
KAV_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// Told after every block of compressed input read (and, in TInflator, output written).
using TZProgress = std::function<void(TRefObject* sender)>;

class TCustomZStream : public TStream {
 public:
  static constexpr int32_t kInBufferSize = 65536;

  TStream* Source = nullptr;
  // Where the next compressed byte is read, and where the compressed data began.
  int64_t SourcePos = 0;
  int64_t StartPos = 0;
  TZProgress OnProgress;
  z_stream ZRec{};
  std::vector<uint8_t> InBuffer;

 protected:
  explicit TCustomZStream(TStream* source);
};

class TZDecompressionStream : public TCustomZStream {
 public:
  // Starts at the source's current position; zlib-wrapped data.
  explicit TZDecompressionStream(TStream* source);

  // Slot 11: starts zlib for the data this class reads.
  virtual void InitInflate();

  // The number of bytes produced so far.
  int64_t GetPosition() override { return produced_; }
  int64_t SetPosition(int64_t position) override;
  int64_t GetSize() override { return -1; }
  void SetSize(int64_t) override {}
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  // Raises "Invalid ZStream operation!".
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;

 protected:
  struct Deferred {};
  // For descendants: InitInflate is left to their constructor.
  TZDecompressionStream(TStream* source, Deferred);
  void Dispose() override;
  // Starts zlib with the given window bits; raises EZLibError when it refuses.
  void StartZLib(int windowBits);

 private:
  void Restart();
  void Discard(int64_t count);
  // Decides what running out of input means: a block boundary ends the data, anything else
  // raises.
  void EndOfInput();

  bool started_ = false;
  bool finished_ = false;    // stream end (or an accepted block boundary) reached
  bool sourceDry_ = false;   // the source gave no more bytes
  bool boundaryBefore_ = false;
  int64_t produced_ = 0;
};

// Raw deflate data of a known (StreamSize) or unknown (-1) inflated size.
class TInflateStream : public TZDecompressionStream {
 public:
  TInflateStream(TStream* source, int64_t size);

  void InitInflate() override;
  int64_t GetSize() override { return StreamSize; }
  // Setting the position it already has does nothing (zlib is not restarted).
  int64_t SetPosition(int64_t position) override;
  // Raises "Invalid ZStream operation!".
  void SetSize(int64_t size) override;

  int64_t StreamSize = -1;
};

// Copies everything the source inflates to into a new memory stream, positioned at its end;
// raises EZDecompressionError "Inflated data too large" once more than limit bytes come.
TRef<TMemoryStream> InflateToMemory(TStream* inflating, int64_t limit);
