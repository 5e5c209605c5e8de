/*
 * Reads GIF data three ways: the first frame as one bitmap, a horizontal atlas of composed frames
 * with a tiles tag, or a video source that renders frames on demand. TFPReaderGif parses the
 * header and global palette. ReadNextFrame then scans extension blocks to the next image
 * descriptor and picks the local or global palette. When asked to decode, it runs the LZW decoder
 * into an index buffer clipped to the logical screen and turns that into an ARGB TDirectBitmap.
 * TGifComposer lays each frame over earlier canvases according to the previous frame's disposal.
 * The video source records every frame's stream position once and replays frames from the nearest
 * saved key state; the Init and Done functions count their calls and change hooks only on the
 * first and last.
 */
#include "RoViz/Graphics/oxFPReadGIF.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxTilesTag.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxTextUtils.h"

namespace {

// One byte, or -1 at the end of the stream.
int ReadOne(TStream* stream) {
  uint8_t b = 0;
  // ReadBuf answering anything but 1 counts as the end, so a short or failing read gives -1.
  return stream->ReadBuf(&b, 1) == 1 ? b : -1;
}

// True only when the whole record arrived.
bool ReadRecord(TStream* stream, void* record, int32_t size) { return stream->ReadBuf(record, size) == size; }

// Skips data sub-blocks up to and including the zero-length block (or the end of the data).
void SkipSubBlocks(TStream* stream) {
  for (;;) {
    const int size = ReadOne(stream);
    // A zero size is the block terminator and -1 the end of the stream; both end the skip.
    if (size <= 0) return;
    const int64_t left = stream->GetSize() - stream->GetPosition();
    // A block longer than what remains moves the position to the end rather than past it.
    if (size > left) {
      stream->SetPosition(stream->GetSize());
      return;
    }
    stream->SetPosition(stream->GetPosition() + size);
  }
}

void SkipBytes(TStream* stream, int64_t count) {
  const int64_t left = stream->GetSize() - stream->GetPosition();
  // Clamps to the bytes left, and to zero when the position is already past the end, so the
  // position never moves beyond the size.
  stream->SetPosition(stream->GetPosition() + std::min(count, std::max<int64_t>(left, 0)));
}

bool ValidHeader(const TGifHeader& h) {
  // Only the signature and version bytes are checked here; ReadHeader also refuses a zero screen
  // size.
  return std::memcmp(h.Signature, "GIF", 3) == 0 &&
         (std::memcmp(h.Version, "87a", 3) == 0 || std::memcmp(h.Version, "89a", 3) == 0);
}

int32_t DelayOf(const TGifGraphicsControl& control, bool hasControl) {
  // Control delays are hundredths of a second and the result is milliseconds; no control or a zero
  // delay gives 50. Example: DelayTime 7 gives 70.
  return hasControl && control.DelayTime != 0 ? int32_t(control.DelayTime) * 10 : 50;
}

}  // namespace

// ---- TFPCustomImageReader, TFPPalette --------------------------------------------------------------

void TFPCustomImageReader::Progress(int32_t stage, int32_t percent) {
  if (OnProgress) OnProgress(ProgressData, this, stage, percent);
}

int32_t TFPPalette::Add(uint32_t color) {
  // Storage starts at 16 entries and doubles; Count_ is the number in use and may be below the
  // storage size.
  if (Count_ >= static_cast<int32_t>(Colors.size())) Colors.resize(Colors.empty() ? 16 : Colors.size() * 2);
  Colors[size_t(Count_)] = color;
  return Count_++;
}

void TFPPalette::SetCount(int32_t count) {
  // A negative count becomes zero; shrinking keeps the storage and only lowers the count.
  count = std::max(count, 0);
  if (count > static_cast<int32_t>(Colors.size())) Colors.resize(size_t(count));
  Count_ = count;
}

int32_t TGifFrame::Delay() const { return DelayOf(Control, HasControl); }

// ---- TFPReaderGif ----------------------------------------------------------------------------------

TFPReaderGif::TFPReaderGif()
    : globalPalette_(MakeRef<TFPPalette>().detach()), localPalette_(MakeRef<TFPPalette>().detach()) {
  // The active palette starts as the global one; ReadNextFrame switches it for each frame.
  palette_ = globalPalette_;
}

void TFPReaderGif::Dispose() {
  FreeAndNil(globalPalette_);
  FreeAndNil(localPalette_);
  // palette_ pointed at one of the freed palettes, so it is cleared too.
  palette_ = nullptr;
  indices_.clear();
  TFPCustomImageReader::Dispose();
}

bool TFPReaderGif::CheckContents(TStream* stream) {
  // The position is restored whatever the outcome, so a later Read starts at the same byte.
  const int64_t start = stream->GetPosition();
  TGifHeader header{};
  const bool ok = ReadRecord(stream, &header, sizeof header) && ValidHeader(header);
  stream->SetPosition(start);
  return ok;
}

void TFPReaderGif::ReadPalette(TStream* stream, TFPPalette* palette, int32_t entries) {
  palette->Clear();
  uint8_t rgb[3 * 256];
  // entries comes from a 3-bit size field, 2 to 256, so 3 x entries fits rgb. A short read keeps
  // whole triples only: 10 bytes give 3 colours.
  const int32_t got = stream->ReadBuf(rgb, entries * 3) / 3;
  // Each colour becomes opaque 0xFFRRGGBB; the rest up to 256 is zero, so any index byte names an
  // entry.
  for (int32_t i = 0; i < got; ++i)
    palette->Add(0xFF000000u | uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2]);
  while (palette->Count() < 256) palette->Add(0);
}

bool TFPReaderGif::ReadHeader(TStream* stream) {
  const int64_t start = stream->GetPosition();
  if (!ReadRecord(stream, &Header, sizeof Header) || !ValidHeader(Header) || Header.ScreenWidth == 0 ||
      Header.ScreenHeight == 0) {
    stream->SetPosition(start);
    return false;
  }
  globalPalette_->Clear();
  // Bit 7 flags a global colour table, and the low three bits n give 2^(n+1) entries. Example:
  // packed 0xF7 gives 256; without a table all 256 entries are zero.
  if (Header.Packed & 0x80) ReadPalette(stream, globalPalette_, 1 << ((Header.Packed & 7) + 1));
  while (globalPalette_->Count() < 256) globalPalette_->Add(0);
  return true;
}

bool TFPReaderGif::Read(TStream* stream) {
  const int64_t start = stream->GetPosition();
  // Read decodes only the first frame into FirstFrame; later frames come from ReadNextFrame called
  // by the loader or the video source.
  if (!ReadHeader(stream) || !ReadNextFrame(stream, FirstFrame)) {
    stream->SetPosition(start);
    return false;
  }
  return true;
}

bool TFPReaderGif::ScanBlocks(TStream* stream, TGifFrame& frame) {
  // Cleared so that only a control block found in this scan marks the frame.
  frame.HasControl = false;
  for (;;) {
    const int b = ReadOne(stream);
    // ';' (0x3B) is the trailer and ',' (0x2C) an image descriptor; any byte other than '!' is
    // skipped one at a time.
    if (b < 0 || b == ';') return false;
    if (b == ',') return ReadRecord(stream, &frame.Descriptor, sizeof frame.Descriptor);
    if (b != '!') continue;
    const int label = ReadOne(stream);
    if (label < 0) return false;
    switch (label) {
      case 0x01: {  // plain text
        // The plain-text header is skipped by its size byte, then its text sub-blocks.
        const int size = ReadOne(stream);
        if (size < 0) return false;
        SkipBytes(stream, size);
        SkipSubBlocks(stream);
        break;
      }
      case 0xF9:  // graphic control
        // A second control block in the same scan replaces the first.
        if (!ReadRecord(stream, &frame.Control, sizeof frame.Control)) return false;
        frame.HasControl = true;
        break;
      case 0xFE:  // comment
        SkipSubBlocks(stream);
        break;
      case 0xFF: {  // application
        const int size = ReadOne(stream);
        if (size < 0) return false;
        // Only an 11-byte identifier can name the application block the reader knows.
        if (size != 11) {
          SkipBytes(stream, size);
          SkipSubBlocks(stream);
          break;
        }
        char text[11];
        if (!ReadRecord(stream, text, 11)) return false;
        // NETSCAPE2.0: a 3-byte sub-block whose first byte is 1 holds a little-endian loop count,
        // with 65535 mapped to 0. Example: bytes 1, 5, 0 give LoopCount 5.
        if (std::memcmp(text, "NETSCAPE2.0", 11) == 0) {
          Netscape = true;
          const int next = ReadOne(stream);
          if (next == 3) {
            const int first = ReadOne(stream);
            uint8_t count[2] = {0, 0};
            if (!ReadRecord(stream, count, 2)) return false;
            if (first == 1) {
              LoopBlock = true;
              LoopCount = count[0] | count[1] << 8;
              if (LoopCount > 65534) LoopCount = 0;
            }
          } else if (next > 0) {
            SkipBytes(stream, next);
          } else if (next == 0) {
            // A zero-length first sub-block already ends the block, so nothing more is skipped.
            break;
          }
        }
        // Skips the rest: the terminator after the loop sub-block, or every sub-block of another
        // application.
        SkipSubBlocks(stream);
        break;
      }
      default:  // an unknown label: the scan goes on from the next byte
        break;
    }
  }
}

bool TFPReaderGif::ReadNextFrame(TStream* stream, TGifFrame& frame, bool decode) {
  // Cleared first, so a frame that fails or is only scanned never carries an earlier bitmap.
  frame.Bitmap = nullptr;
  if (!ScanBlocks(stream, frame)) return false;
  const TGifImageDescriptor& d = frame.Descriptor;
  // A local table applies to this frame only; the next frame goes back to the global table unless
  // it has its own.
  if (d.Packed & 0x80) {
    ReadPalette(stream, localPalette_, 1 << ((d.Packed & 7) + 1));
    palette_ = localPalette_;
  } else {
    palette_ = globalPalette_;
  }
  width_ = d.Width;
  height_ = d.Height;
  interlaced_ = (d.Packed & 0x40) != 0;
  // Only the part on the logical screen is kept: data rows and columns past it are decoded and
  // dropped, so a descriptor far larger than the screen allocates nothing more.
  visibleWidth_ = std::clamp<int32_t>(int32_t(Header.ScreenWidth) - d.Left, 0, width_);
  visibleHeight_ = std::clamp<int32_t>(int32_t(Header.ScreenHeight) - d.Top, 0, height_);
  // Only a graphic-control record makes an index transparent.
  transparent_ = frame.HasControl && (frame.Control.Packed & 1) != 0;
  // Read even without a control record, but used only when transparent_ is set.
  transparentIndex_ = frame.Control.TransparentColor;
  const int64_t visible = int64_t(visibleWidth_) * int64_t(visibleHeight_);
  // Four bytes per ARGB pixel; the frame is refused before anything is allocated, and
  // ReadNextFrame answers false.
  if (visible * 4 > MaxBitmapBytes()) {
    WriteToGlobalLog(u"GIF: frame too large");
    return false;
  }
  if (!decode) {
    // Scan-only mode reads the minimum-code-size byte and skips the data sub-blocks, leaving the
    // stream at the next block.
    if (ReadOne(stream) >= 0) SkipSubBlocks(stream);
    return true;
  }
  // Indices start at 0, so pixels the data never reaches show palette entry 0.
  indices_.assign(size_t(visible), 0);
  ReadImageData(stream);
  // A frame wholly off the screen is decoded, so its data is consumed, but gives no bitmap.
  if (visible > 0) {
    frame.Bitmap = MakeRef<TDirectBitmap>(visibleWidth_, visibleHeight_, PixelFormatA8R8G8B8());
    WriteScanLines(frame.Bitmap.get());
  }
  return true;
}

void TFPReaderGif::ReadImageData(TStream* stream) {
  const int minCodeSize = ReadOne(stream);
  if (minCodeSize < 0) return;
  // All sub-blocks are gathered into one buffer before decoding, so codes may cross sub-block
  // boundaries.
  std::vector<uint8_t> data;
  for (;;) {
    const int size = ReadOne(stream);
    if (size <= 0) break;
    const int64_t left = stream->GetSize() - stream->GetPosition();
    const int32_t take = int32_t(std::min<int64_t>(size, std::max<int64_t>(left, 0)));
    // A sub-block longer than what is left is cut short and ends gathering; decoding runs on what
    // was gathered.
    if (take < size) WriteToGlobalLog(u"GIFWarning: OutOfData! ");
    const size_t at = data.size();
    data.resize(at + size_t(take));
    stream->ReadBuf(data.data() + at, take);
    if (take < size) break;
  }
  // Checked only after the data is read, so the stream is past the image data even when the code
  // size is refused.
  if (minCodeSize > 11 || minCodeSize < 1) {
    WriteToGlobalLog(u"ClearCode too large");
    return;
  }
  const size_t pixels = size_t(width_) * size_t(height_);
  // indices_ is empty when nothing is visible; the data is already consumed, so skipping the
  // decode keeps the stream in step.
  if (pixels == 0 || indices_.empty()) return;
  // The display row of each data row.
  std::vector<int32_t> rowOf;
  rowOf.reserve(size_t(height_));
  if (interlaced_) {
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1. For height 5, rowOf is 0, 4, 2, 1, 3.
    static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int32_t y = kStart[pass]; y < height_; y += kStep[pass]) rowOf.push_back(y);
  } else {
    for (int32_t y = 0; y < height_; ++y) rowOf.push_back(y);
  }
  int32_t column = 0;
  size_t dataRow = 0;
  // target is null for a display row at or below the visible height, so that row's pixels are
  // decoded and dropped.
  uint8_t* target = rowOf[0] < visibleHeight_ ? indices_.data() + size_t(rowOf[0]) * size_t(visibleWidth_) : nullptr;
  // Stores one index and advances the column; at the end of a data row it moves to the next data
  // row's display row. Columns past visibleWidth_ are counted, not stored.
  auto put = [&](uint8_t index) {
    if (target && column < visibleWidth_) target[column] = index;
    if (++column == width_) {
      column = 0;
      if (++dataRow < rowOf.size()) {
        const int32_t y = rowOf[dataRow];
        target = y < visibleHeight_ ? indices_.data() + size_t(y) * size_t(visibleWidth_) : nullptr;
      }
    }
  };

  // Example: minimum code size 8 gives clear 256, end 257, first free code 258, and codes 9 bits
  // wide.
  const int clear = 1 << minCodeSize, end = clear + 1;
  int codeSize = minCodeSize + 1, next = clear + 2;
  // Each code from clear + 2 up is its prefix code plus one suffix byte; codes below clear stand
  // for themselves.
  uint16_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t stack[4097];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = uint8_t(i);
  }
  const size_t totalBits = data.size() * 8;
  size_t bit = 0, out = 0;
  int previous = -1;
  uint8_t firstOfPrevious = 0;
  while (out < pixels) {
    if (bit + size_t(codeSize) > totalBits) {
      WriteToGlobalLog(u"GIFWarning: DecodeTooFewBits! ");
      return;
    }
    int code = 0;
    // Codes are packed least significant bit first across the bytes, so bit i of the code is bit
    // (bit & 7) of byte bit >> 3.
    for (int i = 0; i < codeSize; ++i, ++bit) code |= ((data[bit >> 3] >> (bit & 7)) & 1) << i;
    if (code == clear) {
      codeSize = minCodeSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return;
    // Allowed: an existing code, or next itself; right after a clear the code must be a literal.
    if (code > next || (previous < 0 && code >= clear)) {
      WriteToGlobalLog(u"Code too large");
      return;
    }
    // The string of the code, last byte first; for the code being defined, the previous
    // string and its own first byte.
    int depth = 0;
    int walk = code;
    // For code == next the string is the previous string plus that string's first byte, pushed
    // first because the stack is emptied in reverse.
    if (code == next) {
      stack[depth++] = firstOfPrevious;
      walk = previous;
    }
    while (walk >= clear) {
      // The depth limit keeps pushes inside stack; a longer chain stops decoding with a warning.
      if (depth >= 4096) {
        WriteToGlobalLog(u"GIF Warning: DecodeCircular! ");
        return;
      }
      stack[depth++] = suffix[walk];
      walk = prefix[walk];
    }
    stack[depth++] = uint8_t(walk);
    const uint8_t first = uint8_t(walk);
    // Stops at the pixel count, so output beyond the frame's pixels is dropped.
    while (depth > 0 && out < pixels) {
      put(stack[--depth]);
      ++out;
    }
    // Adds previous plus first as a new entry until the table holds 4096 codes. The width grows
    // when next reaches 2^codeSize, up to 12 bits. Example: at 9 bits, defining code 511 makes
    // next 512 and the width 10.
    if (previous >= 0 && next < 4096) {
      prefix[next] = uint16_t(previous);
      suffix[next] = first;
      ++next;
      if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    previous = code;
    firstOfPrevious = first;
  }
}

void TFPReaderGif::WriteScanLines(TDirectBitmap* bitmap) {
  uint32_t colors[256];
  // A full 256-entry table lets any index byte be looked up directly.
  for (int i = 0; i < 256; ++i) colors[i] = palette_->Color(i);
  // Transparency clears only the alpha byte; the entry's RGB stays.
  if (transparent_) colors[transparentIndex_] &= 0x00FFFFFFu;
  // The index buffer holds the visible rows in display order (the decoder undid interlacing).
  for (int32_t y = 0; y < visibleHeight_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->Row(y));
    const uint8_t* source = indices_.data() + size_t(y) * size_t(visibleWidth_);
    for (int32_t x = 0; x < visibleWidth_; ++x) row[x] = colors[source[x]];
  }
}

// ---- composition -----------------------------------------------------------------------------------

TGifCanvas TGifComposer::Next(const TGifFrame& frame) {
  // Each call builds a fresh canvas, all zero (transparent black), so canvases already shared
  // through state_ are never changed.
  auto canvas = std::make_shared<std::vector<uint32_t>>(size_t(width_) * size_t(height_), 0u);
  const TGifImageDescriptor& d = frame.Descriptor;
  if (frame.Bitmap) {
    // Clips the frame's rectangle to the canvas before copying its rows.
    const int32_t right = std::min<int32_t>(d.Left + frame.Bitmap->Width, width_);
    const int32_t bottom = std::min<int32_t>(d.Top + frame.Bitmap->Height, height_);
    for (int32_t y = d.Top; y < bottom; ++y) {
      const auto* source = reinterpret_cast<const uint32_t*>(frame.Bitmap->Row(y - d.Top));
      for (int32_t x = d.Left; x < right; ++x) (*canvas)[size_t(y) * size_t(width_) + size_t(x)] = source[x - d.Left];
    }
  }
  // Pixels left transparent (alpha 0) are filled from an earlier image. Disposal 3 takes the last
  // canvas kept by a frame with disposal 0 or 1, any other value the previous canvas. With
  // disposal 2, the previous frame's rectangle stays transparent.
  if (state_.HasPrevious) {
    const TGifImageDescriptor& r = state_.PreviousRect;
    const std::vector<uint32_t>* from = nullptr;
    if (state_.PreviousDisposal == 3) from = state_.LastLeft.get();
    else from = state_.Previous.get();
    if (from) {
      for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x) {
          const size_t at = size_t(y) * size_t(width_) + size_t(x);
          if ((*canvas)[at] >> 24 != 0) continue;
          if (state_.PreviousDisposal == 2 && x >= r.Left && x < r.Left + r.Width && y >= r.Top && y < r.Top + r.Height)
            continue;
          (*canvas)[at] = (*from)[at];
        }
    }
  }
  state_.Previous = canvas;
  state_.PreviousRect = d;
  state_.PreviousDisposal = frame.Disposal();
  state_.HasPrevious = true;
  // Only disposal 0 and 1 replace the canvas a later disposal-3 frame goes back to.
  if (state_.PreviousDisposal == 0 || state_.PreviousDisposal == 1) state_.LastLeft = canvas;
  return canvas;
}

// ---- the loader ------------------------------------------------------------------------------------

namespace {

void CopyCanvasRows(const std::vector<uint32_t>& canvas, int32_t width, int32_t height, TDirectBitmap* bitmap,
                    int32_t left) {
  // Copies width pixels per row into the bitmap from column left; the atlas uses left = i x width
  // for frame i.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(reinterpret_cast<uint32_t*>(bitmap->Row(y)) + left, canvas.data() + size_t(y) * size_t(width),
                size_t(width) * 4);
}

}  // namespace

TRef<TBitmapStore> LoadGifStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                TPostLoadHookFactory hookFactory, void* hookData) {
  const int64_t start = stream->GetPosition();
  // The atlas is wanted only for the registered name ending "|framesatlas", and built only when
  // the file also has a NETSCAPE loop block.
  const bool atlasWanted = UpperCase(ExtractFileExt(fileName)) == u".GIF|FRAMESATLAS";
  auto reader = MakeRef<TFPReaderGif>();
  // A failed read restores the position so that another loader starts at the same byte.
  if (!reader->CheckContents(stream) || !reader->Read(stream)) {
    stream->SetPosition(start);
    return nullptr;
  }
  const int32_t width = reader->ScreenWidth(), height = reader->ScreenHeight();
  // The composed canvas is screen-sized, so the limit is checked on the screen rather than the
  // frame.
  if (int64_t(width) * height * 4 > MaxBitmapBytes()) {
    stream->SetPosition(start);
    return nullptr;
  }
  TGifComposer composer(width, height);
  TRef<TBitmapStore> store;
  // Otherwise only the first frame, composed onto an empty screen, becomes the store's bitmap.
  if (!atlasWanted || !reader->LoopBlock) {
    TGifCanvas canvas = composer.Next(reader->FirstFrame);
    auto bitmap = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8());
    CopyCanvasRows(*canvas, width, height, bitmap.get(), 0);
    store = MakeRef<TWrapperBitmapStore>(fileName, hookFactory, hookData, true, bitmap.detach());
  } else {
    // How many frames fit under the pixel limit (and the byte limit): a scan that skips the
    // pixel data. Then the frames are decoded and composed one at a time.
    const int64_t afterFirst = stream->GetPosition();
    const int64_t screen = int64_t(width) * height;
    int32_t count = 1;
    for (;;) {
      const int64_t more = int64_t(count) + 1;
      // Example: a 100 x 100 screen is 10000 pixels per frame; counting stops when (count + 1) x
      // 10000 passes kGifAtlasPixelLimit, or four times that passes the byte limit.
      if (screen * more > kGifAtlasPixelLimit || screen * more * 4 > MaxBitmapBytes()) break;
      TGifFrame frame;
      if (!reader->ReadNextFrame(stream, frame, false)) break;
      ++count;
    }
    // Back to the data after the first frame, so the decoding pass reads the same frames the scan
    // counted.
    stream->SetPosition(afterFirst);
    auto atlas = MakeRef<TDirectBitmap>(width * count, height, PixelFormatA8R8G8B8());
    int32_t total = 0;
    std::u16string delays;
    for (int32_t i = 0; i < count; ++i) {
      TGifFrame frame;
      if (i == 0) {
        // The first frame was decoded by Read; its bitmap moves into the local frame and the
        // reader's reference is cleared.
        frame = reader->FirstFrame;
        reader->FirstFrame.Bitmap = nullptr;
      } else {
        reader->ReadNextFrame(stream, frame);
      }
      TGifCanvas canvas = composer.Next(frame);
      CopyCanvasRows(*canvas, width, height, atlas.get(), i * width);
      const int32_t delay = frame.Delay();
      total += delay;
      if (i > 0) delays += u",";
      delays += IntToStr(delay);
    }
    store = MakeRef<TWrapperBitmapStore>(fileName, hookFactory, hookData, true, atlas.detach());
    TRef<TTilesTag> tag = MakeRef<TTilesTag>(store.get());
    tag->FrameWidth = width;
    tag->FrameHeight = height;
    tag->FrameCount = count;
    tag->Columns = count;
    tag->Rows = 1;
    tag->TotalDuration = total;
    // count is at least 1, so the division is safe; the average is whole milliseconds.
    tag->AverageDuration = total / count;
    tag->Delays = delays;
    tag->LoopCount = reader->LoopCount;
  }
  if (ownsStream) stream->Free();
  return store;
}

// ---- the video source ------------------------------------------------------------------------------

int32_t TGifFrameData::Delay() const { return DelayOf(Control, HasControl); }

namespace {
// One lock for every video source: rendering moves the source's stream and reader and writes key
// states into the frame data.
std::mutex gGifRenderLock;
}  // namespace

TGifVideoSource::TGifVideoSource(TStream* stream, bool ownsStream, const std::u16string& name)
    : stream_(stream), ownsStream_(ownsStream), reader_(MakeRef<TFPReaderGif>().detach()), name_(name) {
  // Frames are located relative to where the stream stood when the source was made.
  start_ = stream_ ? stream_->GetPosition() : 0;
  valid_ = stream_ && reader_->CheckContents(stream_);
}

void TGifVideoSource::Dispose() {
  if (ownsStream_ && stream_) stream_->Free();
  stream_ = nullptr;
  FreeAndNil(reader_);
  if (Frames) Frames->FreeItems();
  TFrameSource::Dispose();
}

bool TGifVideoSource::PrepareFrames() {
  if (!valid_) return false;
  stream_->SetPosition(start_);
  // Rereads the header and global palette, then scans every frame without decoding, saving its
  // stream position and records.
  if (!reader_->ReadHeader(stream_)) return false;
  // Every rendered frame is a canvas of the screen's size.
  if (int64_t(reader_->ScreenWidth()) * reader_->ScreenHeight() * 4 > MaxBitmapBytes()) return false;
  for (int32_t i = 0;; ++i) {
    const int64_t position = stream_->GetPosition();
    TGifFrame frame;
    if (!reader_->ReadNextFrame(stream_, frame, false)) break;
    auto data = MakeRef<TGifFrameData>();
    data->Position = position;
    data->Descriptor = frame.Descriptor;
    data->Control = frame.Control;
    data->HasControl = frame.HasControl;
    // Every kKeyFrameSpacing-th frame from frame 0 gets a composer state, saved the first time it
    // is rendered.
    data->KeyFrame = i % kKeyFrameSpacing == 0;
    totalDuration_ += data->Delay();
    Frames->Add(data.detach());
  }
  if (Frames->Count() == 0) return false;
  VideoParams.Width = reader_->ScreenWidth();
  VideoParams.Height = reader_->ScreenHeight();
  VideoParams.Progressive = 1;
  VideoParams.FrameRate = kGifFrameRate;
  // Total milliseconds turned into frames at kGifFrameRate, rounded up, at least 1.
  VideoParams.FrameCount = std::max<int64_t>(1, int64_t(std::ceil(totalDuration_ * kGifFrameRate / 1000.0)));
  VideoParams.CodecName = u"GIF";
  return true;
}

int32_t TGifVideoSource::FrameAtTime(double t) const {
  // Walks cumulative delays; the first frame whose end passes t wins, and a t past the end gives
  // the last frame. Example: delays 100, 50 and t 120 give frame 1.
  double end = 0;
  const int32_t count = FrameCount();
  for (int32_t i = 0; i < count; ++i) {
    end += FrameData(i)->Delay();
    if (end > t) return i;
  }
  return std::max(count - 1, 0);
}

int32_t TGifVideoSource::FrameAtFrameNumber(int64_t frame) const {
  double t = double(frame) / kGifFrameRate * 1000.0;
  const double total = totalDuration_;
  if (total <= 0) return 0;
  // With a finite loop count, times after the last loop stay at the end. Otherwise time wraps.
  // Example: total 500 ms, t 1200 gives 1200 - 2 x 500 = 200.
  if (reader_->LoopCount > 0 && t / total >= reader_->LoopCount) {
    t = total;
  } else if (t > total) {
    // Reduced by whole loops until it is no more than the total.
    t -= (std::ceil(t / total) - 1) * total;
  }
  return FrameAtTime(t);
}

TGifCanvas TGifVideoSource::RenderFrame(int32_t index) {
  std::lock_guard<std::mutex> guard(gGifRenderLock);
  if (index < 0 || index >= FrameCount()) return nullptr;
  TGifComposer composer(reader_->ScreenWidth(), reader_->ScreenHeight());
  int32_t from = 0;
  // Starts from the nearest frame at or before index with a saved state, or from frame 0 with an
  // empty composer.
  for (int32_t k = index; k >= 0; --k)
    if (FrameData(k)->HasKeyState) {
      composer.Restore(FrameData(k)->KeyState);
      from = k + 1;
      break;
    }
  // When the saved frame is the one asked for, the loop does not run and the restored canvas is
  // returned.
  TGifCanvas canvas = from > 0 ? composer.State().Previous : nullptr;
  for (int32_t i = from; i <= index; ++i) {
    TGifFrameData* data = FrameData(i);
    stream_->SetPosition(data->Position);
    TGifFrame frame;
    if (!reader_->ReadNextFrame(stream_, frame)) {
      // Data that read at preparation but not now: the frame's records, no pixels.
      frame.Descriptor = data->Descriptor;
      frame.Control = data->Control;
      frame.HasControl = data->HasControl;
    }
    canvas = composer.Next(frame);
    // The state is saved after composing, so later requests start just past this frame.
    if (data->KeyFrame) {
      if (data->HasKeyState)
        WriteToGlobalLog(u"Twice Extracting KeyFrame#" + IntToStr(i) + u" at " + name_);
      data->KeyState = composer.State();
      data->HasKeyState = true;
    }
  }
  return canvas;
}

bool TGifVideoSource::CopyCanvas(const TGifCanvas& canvas, TBitmap* bitmap) {
  if (!canvas || !bitmap) return false;
  const int32_t width = reader_->ScreenWidth(), height = reader_->ScreenHeight();
  // The canvas is wrapped in an ARGB bitmap so that CopyPixels can clip it and convert it to the
  // target's format.
  auto source = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8());
  CopyCanvasRows(*canvas, width, height, source.get(), 0);
  const TRect all{0, 0, bitmap->Width, bitmap->Height};
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->CopyPixels(all, source.get(), TPoint{0, 0});
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    direct->CopyPixels(all, source.get(), TPoint{0, 0});
    return true;
  }
  return false;
}

bool TGifVideoSource::GetFrame24(int64_t frame, TBitmap* bitmap) {
  return CopyCanvas(RenderFrame(FrameAtFrameNumber(frame)), bitmap);
}

bool TGifVideoSource::GetFrame(int64_t frame, TYUVImage* image) {
  if (!image) return false;
  TGifCanvas canvas = RenderFrame(FrameAtFrameNumber(frame));
  image->Lock();
  bool done = false;
  // Tries plane 4, then plane 3; the first plane the image hands out gets the frame.
  for (int32_t plane : {4, 3}) {
    if (TBitmap* target = image->LockPlane(plane)) {
      done = CopyCanvas(canvas, target);
      image->UnlockPlane(plane, target);
      break;
    }
  }
  image->Unlock();
  return done;
}

// ---- start-up --------------------------------------------------------------------------------------

namespace {

int gGifInit = 0;
TVideoSourceFactory gPreviousFactory = nullptr;
TVideoNameFilter gPreviousFilter = nullptr;

bool IsGifName(const std::u16string& name) { return UpperCase(ExtractFileExt(name)) == u".GIF"; }

TRef<TFrameSource> GifVideoFactory(TStream* stream, bool ownsStream, const std::u16string& name) {
  // Names without a .GIF extension go down to the factory that was installed before.
  if (!IsGifName(name)) return gPreviousFactory ? gPreviousFactory(stream, ownsStream, name) : nullptr;
  auto source = MakeRef<TGifVideoSource>(stream, ownsStream, name);
  if (source->Valid() && source->PrepareFrames()) return source;
  return nullptr;
}

bool GifVideoFilter(const std::u16string& name) {
  if (IsGifName(name)) return true;
  // Names that are not .GIF go to the earlier filter; without one, every name is accepted.
  return gPreviousFilter ? gPreviousFilter(name) : true;
}

}  // namespace

void InitGifReader() {
  if (gGifInit++ != 0) return;
  // Only the first call registers; later calls just count.
  RegisterImageLoader(&LoadGifStore, {u".gif", u".gif_first_frame", u".gif|framesatlas"});
}

void DoneGifReader() {
  // Only the call that brings the count back to zero unregisters; surplus Done calls do nothing.
  if (gGifInit <= 0 || --gGifInit != 0) return;
  UnregisterImageLoader(&LoadGifStore);
}

namespace {
int32_t gGifVideoInit = 0;
}  // namespace

void InitGifVideoSource() {
  if (gGifVideoInit++ != 0) return;
  // The earlier hooks are kept so that non-GIF names reach them and Done can put them back.
  gPreviousFactory = SetVideoSourceFactory(&GifVideoFactory);
  gPreviousFilter = SetVideoNameFilter(&GifVideoFilter);
}

void DoneGifVideoSource() {
  if (gGifVideoInit <= 0 || --gGifVideoInit != 0) return;
  SetVideoSourceFactory(gPreviousFactory);
  SetVideoNameFilter(gPreviousFilter);
  gPreviousFactory = nullptr;
  gPreviousFilter = nullptr;
}
