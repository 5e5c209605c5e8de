// One baseline JPEG decoded on several threads at a half, a quarter or an eighth of its size.
//
// A baseline file without restart markers is one run of Huffman codes: where a block starts is
// known only by decoding everything before it, so libjpeg decodes such a file on one thread,
// whatever the scale. Here the run is cut into parts, a few a thread, which the threads decode at
// once, each part from its cut as though an MCU started there, each thread taking the next part
// when it is done:
//   1. Each part decodes from its cut to the first block start at or past the next cut, noting
//      where every block started and its place in the MCU. A part begun at a wrong bit meets the
//      true code boundaries within a few blocks (Huffman codes resynchronise); a code that is no
//      code there makes it start again a bit further on.
//   2. Each part then decodes on past its end until it starts a block at a bit where the next
//      part also started one, at the same place in the MCU: from there the two decodes are one
//      (the decode is a function of that state), and the next part's blocks before that point
//      are dropped. The first part starts at the true start, so by induction every part's kept
//      blocks are the file's. A part that never meets the next one within that part fails the
//      decode.
//   3. The DC terms are differences; their sums per part give every part's predictors, and each
//      part puts its blocks' samples in place.
//   4. The colours are converted, a band of rows at a time.
//
// A block's samples are made as it is decoded, straight at the level's size: each coefficient
// adds its share of the level's samples (the average of the 8 x 8 inverse transform over the
// pixels each sample covers), the DC term added at step 3. Chroma is taken to the luma's size the
// same way (a 4:2:0 file's chroma at 4 x 4 samples a block when luma is at 2 x 2), as libjpeg
// scales chroma by its transform rather than upsampling it. The result is within a level or two
// of libjpeg's reduced-size decode of the same file (its transforms are fixed-point and, for a
// file whose chroma libjpeg upsamples at this scale, 4:2:2, its upsampling filter differs).
//
// Taken: 8-bit baseline or extended Huffman files with one scan of all three components, YCbCr,
// every component's sampling dividing the largest, no restart interval, of at most
// kJpegSplitMaxBlocks blocks, at scale 1 to 3 where every component's samples a block are 1, 2, 4
// or 8 a side (not so for a sampling of three). Anything else (progressive, arithmetic, greyscale, CMYK, RGB, restart markers,
// several scans) is declined by Open, as is any file whose tables or markers are not whole, and
// the caller decodes it with libjpeg.
//
// Damaged data: a code that is not in its table, a block running past 64 coefficients or data
// ending before the last block (or too short to hold two bits a block, found before anything is
// made) fails Decode (it answers false, and the rows hold anything); the
// caller then decodes with libjpeg, which has its own ways with damage. No read or write leaves
// the file's bytes, the parts' records or the rows, whatever the data.
//
// Threads: Decode runs the parts on the calling thread and on helper threads kept from one decode
// to the next, which sleep between decodes (a thread made for the call would wait its turn behind
// a busy machine's other work before it first ran; a sleeping one that is woken runs at once).
// One decode at a time has them; a decode running beside it makes threads of its own for each
// step. The helpers take the calling thread's stop test (oqLoadCallBack.h) for the step; every
// part looks at it every kJpegSplitStopBlocks blocks, and Decode raises ELoadStopped when it said
// stop.
//
// Memory, from the heap while Decode runs: the run of codes without its stuffed bytes (about the
// file's size), 16 bytes a block and 2 bytes a level sample of records, and the three component
// planes of the level; about 25 MB for a 24 MP photo at a quarter of its size, 14 MB for 12 MP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The codes are cut into up to this many parts a thread, each thread taking the next part when it
// is done, so that a thread held off by a busy machine holds up little of the decode.
constexpr int32_t kJpegSplitPartsPerThread = 4;
// Blocks a part decodes between two looks at the stop test.
constexpr uint32_t kJpegSplitStopBlocks = 1024;
// Open declines a picture of more blocks than this (some 170 MP in 4:2:0): its records alone
// would take over 100 MB.
constexpr uint64_t kJpegSplitMaxBlocks = uint64_t(4) << 20;
// A part is at least this many bytes of codes: parts much shorter than the decode needs to
// resynchronise would mostly repeat the part before them.
constexpr size_t kJpegSplitMinPartBytes = 64 * 1024;

struct TJpegSplitHuffman {
  uint16_t Fast[2048] = {};  // the next 11 bits -> (length << 8) | symbol; 0: a longer code
  int32_t MaxCode[18] = {};   // the largest code of each length, -1 none
  int32_t ValueOffset[18] = {};
  uint8_t Values[256] = {};
  // AC only: the next 11 bits -> value * 65536 + (run << 8 | code and value length), the run in
  // 7 bits; 0: none.
  int32_t FastAc[2048] = {};
  bool Defined = false;
};

struct TJpegSplitComponent {
  int32_t Id = 0;
  int32_t H = 1, V = 1;           // sampling factors
  int32_t Quant = 0;              // table number
  int32_t Dc = 0, Ac = 0;         // Huffman table numbers (from the scan)
  int32_t SamplesX = 0, SamplesY = 0;  // level samples a block, across and down
  int32_t PlaneWidth = 0, PlaneHeight = 0;
  // Each natural-order coefficient's share of the block's samples, in eighths of a level,
  // dequantised: SamplesX * SamplesY floats a coefficient (2 for a block of one sample).
  std::vector<float> Shares;
  int32_t DcQuant = 0;
};

class TJpegSplitDecoder {
 public:
  // Reads the markers of the file (which must outlive the decoder) for a decode at 1 / 2^scale;
  // false when the file is not one this decodes (see above).
  bool Open(const uint8_t* bytes, size_t size, int32_t scale);

  int32_t OutputWidth() const { return outputWidth_; }
  int32_t OutputHeight() const { return outputHeight_; }
  // The bytes of Huffman codes after the scan header (stuffed bytes counted).
  size_t CodeBytes() const { return codeEnd_ - codeStart_; }

  // Decodes the level into rows[0 .. OutputHeight()), each OutputWidth() blue-green-red pixels,
  // on `threads` threads (this one among them) in parts of at least minPartBytes of codes. False
  // when the data is damaged. Raises ELoadStopped when the stop test said stop.
  bool Decode(uint8_t* const* rows, int32_t threads, size_t minPartBytes = kJpegSplitMinPartBytes);

 private:
  bool ReadQuantTables(const uint8_t* p, size_t length);
  bool ReadHuffmanTables(const uint8_t* p, size_t length);
  bool ReadFrame(const uint8_t* p, size_t length);
  bool ReadScan(const uint8_t* p, size_t length);
  bool Prepare(int32_t scale);

  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t codeStart_ = 0, codeEnd_ = 0;
  int32_t width_ = 0, height_ = 0;
  int32_t outputWidth_ = 0, outputHeight_ = 0;
  int32_t maxH_ = 1, maxV_ = 1;
  int32_t mcusAcross_ = 0, mcusDown_ = 0;
  bool sawFrame_ = false, sawJfif_ = false, sawAdobe_ = false;
  int32_t adobeTransform_ = -1;
  uint16_t quant_[4][64] = {};  // natural order
  bool quantDefined_[4] = {};
  TJpegSplitHuffman dc_[4], ac_[4];
  std::vector<TJpegSplitComponent> components_;  // frame order
  // The MCU's blocks in decode order: component (frame index) and place in its block grid.
  struct TBlockPlace {
    uint8_t Component = 0;
    uint8_t X = 0, Y = 0;
  };
  std::vector<TBlockPlace> mcu_;
};
