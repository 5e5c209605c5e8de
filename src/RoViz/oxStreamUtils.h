// Stream views every packed show file is read through: TPartialStream, a bounded window onto
// a region of a parent stream with a progress callback in every read, and TCryptStream, the
// de-scrambling view of a parent stream.
//
// Ownership: a view created with ownsParent takes over the caller's reference to the parent
// (also when its constructor raises, which then releases it); without, the caller keeps the
// parent alive for the view's lifetime.
//
// Neither view reports a short parent read as an error: reads answer the count they got.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/oxStream.h"

class TPartialStream : public TStream {
 public:
  // Called after every chunk moved to or from the parent, with the window as sender.
  using TReadCallback = std::function<void(TStream* sender)>;

  // Chunk lengths without and with a callback.
  static constexpr int32_t kPlainChunk = 32768;
  static constexpr int32_t kCallbackChunk = 256;

  // Raises EStreamError "Insufficient Source Size" unless 0 <= start, 0 <= size and
  // start + size <= the parent's size (no overflow). Positions the parent at start.
  TPartialStream(TStream* parent, int64_t start, int64_t size, bool ownsParent);

  // With a callback, reads and writes are cut into chunks of min(chunkSize, 256) bytes (at
  // least 1); without, into chunks of 32768.
  void SetReadCallback(int32_t chunkSize, TReadCallback callback);

  int64_t GetPosition() override;
  // Raises EStreamError "Incorrect Position" outside 0..Size.
  int64_t SetPosition(int64_t position) override;
  int64_t GetSize() override { return Size; }
  // Raises EStreamError "Stream Cannot be resized".
  void SetSize(int64_t size) override;
  // Copies from the source into the parent, never past the window's end.
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;

  TStream* Parent = nullptr;
  bool OwnsParent = false;
  int64_t Start = 0;
  int64_t Size = 0;
  TReadCallback OnRead;
  int32_t ChunkSize = kPlainChunk;
  // Copy buffer of CopyFrom, sized on first use.
  std::vector<uint8_t> Chunk;

 protected:
  void Dispose() override;

 private:
  TRef<TStream> owned_;
};

// The byte at parent position q is combined by exclusive or with Key[q mod L] (L = the key's
// length); scrambling and de-scrambling are the same operation, and seeking needs no state.
class TCryptStream : public TStream {
 public:
  // Asserts that a parent and a non-empty key are given.
  TCryptStream(TStream* parent, std::string key, bool ownsParent);

  int64_t GetPosition() override { return Parent->GetPosition(); }
  int64_t SetPosition(int64_t position) override { return Parent->SetPosition(position); }
  int64_t GetSize() override { return Parent->GetSize(); }
  void SetSize(int64_t size) override { Parent->SetSize(size); }
  // Asserts 0 <= offset <= the buffer's length.
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  // Scrambles a copy; the caller's buffer is not changed. Answers what the parent wrote.
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;

  TStream* Parent = nullptr;
  bool OwnsParent = false;
  std::string Key;

 protected:
  void Dispose() override;

 private:
  TRef<TStream> owned_;
};

// Combines bytes with the key stream, the first byte standing at key index (position mod L).
void ApplyKeyStream(uint8_t* bytes, size_t count, const std::string& key, int64_t position);
