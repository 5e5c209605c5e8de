/*
 * Implements the ACM stream calls over a private Stream object that each HACMSTREAM handle points
 * at. acmStreamOpen checks the format pair and prepares the Stream: the coefficient table for MS
 * ADPCM, and the samples per block for both formats. acmStreamSize and acmStreamConvert rely on
 * the Stream's block align and full-block PCM size. Convert decodes one source block at a time
 * into a scratch buffer, and copies the block out only if it fits the destination. A header must
 * carry the prepared flag before Convert, and the handle must not be used after acmStreamClose
 * deletes the Stream.
 */
#include "platform/acm/acm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace win {

namespace {

// Indexed by the whole nibble. For example, delta 100 with nibble 7 becomes 768 * 100 >> 8 = 300.
const int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

const int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
// Indexed by ImaChannel::index, which Expand keeps within 0..88.
const int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

int16_t Clip16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
// Advances the caller's pointer by two bytes and writes the low byte first.
void Put16(uint8_t*& out, int16_t v) {
  auto u = static_cast<uint16_t>(v);
  *out++ = static_cast<uint8_t>(u);
  *out++ = static_cast<uint8_t>(u >> 8);
}

struct MsChannel {
  int coef1 = 0, coef2 = 0, delta = 0, sample1 = 0, sample2 = 0;
  int16_t Expand(int nibble) {
    // Division by 256 truncates toward zero.
    int predictor = (sample1 * coef1 + sample2 * coef2) / 256;
    // The nibble is a signed 4-bit value. For example, sample1 100, sample2 50, coef1 256, coef2
    // 0, delta 16 and nibble 3 give 100 + 48 = 148.
    predictor += ((nibble & 8) ? nibble - 16 : nibble) * delta;
    sample2 = sample1;
    sample1 = Clip16(predictor);
    delta = (kAdaptation[nibble] * delta) >> 8;
    if (delta < 16) delta = 16;
    // With 768 as the largest factor in kAdaptation, this cap keeps the next product within int.
    if (delta > INT_MAX / 768) delta = INT_MAX / 768;
    return static_cast<int16_t>(sample1);
  }
};

struct ImaChannel {
  int predictor = 0, index = 0;
  int16_t Expand(int nibble) {
    // The step is read before the index moves, so this sample uses the previous index.
    int step = kImaStep[index];
    index = std::clamp(index + kImaIndex[nibble], 0, 88);
    // For example, nibble 5 with step 16 gives (11 * 16) >> 3 = 22, which is then added or
    // subtracted according to bit 8.
    int diff = ((2 * (nibble & 7) + 1) * step) >> 3;
    predictor = Clip16((nibble & 8) ? predictor - diff : predictor + diff);
    return static_cast<int16_t>(predictor);
  }
};

class Stream {
 public:
  bool Init(const WAVEFORMATEX* src, const WAVEFORMATEX* dst) {
    src_ = *src;
    uint32_t ch = src->nChannels;
    // The destination must be 16-bit PCM with the same rate and channel count, and a block align
    // of two bytes per channel.
    if (ch < 1 || ch > 2 || src->nBlockAlign == 0 || src->nSamplesPerSec == 0) return false;
    if (dst->wFormatTag != WAVE_FORMAT_PCM || dst->wBitsPerSample != 16 || dst->nChannels != ch ||
        dst->nSamplesPerSec != src->nSamplesPerSec || dst->nBlockAlign != 2 * ch)
      return false;
    const uint8_t* extra = reinterpret_cast<const uint8_t*>(src) + sizeof(WAVEFORMATEX);
    if (src->wFormatTag == WAVE_FORMAT_ADPCM) {
      // Bounding cbSize by the extra array keeps the table reads inside the record. The MS block
      // header takes 7 bytes per channel.
      if (src->nBlockAlign < 7 * ch || src->cbSize < 4 || src->cbSize > sizeof(WAVEFORMATEXTRA::extra)) return false;
      // The first 16-bit word of the extra bytes is not read; samplesPerBlock_ is derived from the
      // block align instead.
      uint32_t count = static_cast<uint16_t>(Le16(extra + 2));
      if (count < 1 || 4 + 4 * count > src->cbSize) return false;
      for (uint32_t i = 0; i < count; ++i) coefs_.push_back({Le16(extra + 4 + 4 * i), Le16(extra + 6 + 4 * i)});
      // This counts the two header samples plus two samples per byte per channel. For example,
      // mono with align 256 gives 249 * 2 + 2 = 500.
      samplesPerBlock_ = (src->nBlockAlign - 7 * ch) * 2 / ch + 2;
      return true;
    }
    if (src->wFormatTag == WAVE_FORMAT_IMA_ADPCM) {
      if (src->wBitsPerSample != 4 || src->nBlockAlign < 4 * ch) return false;
      // This counts one header sample plus 8 per whole group of 4 * ch bytes. For example, mono
      // with align 512 gives 127 * 8 + 1 = 1017.
      samplesPerBlock_ = (src->nBlockAlign - 4 * ch) / (4 * ch) * 8 + 1;
      return true;
    }
    return false;
  }

  uint32_t BlockAlign() const { return src_.nBlockAlign; }
  uint32_t BlockBytes() const { return samplesPerBlock_ * src_.nChannels * 2; }

  // Decodes one block of `bytes` (at most the block align); answers the PCM bytes written,
  // or -1 for a bad block.
  int64_t Decode(const uint8_t* in, uint32_t bytes, uint8_t* out) {
    // Init accepts only these two tags, so anything other than MS ADPCM is IMA.
    return src_.wFormatTag == WAVE_FORMAT_ADPCM ? DecodeMs(in, bytes, out) : DecodeIma(in, bytes, out);
  }

 private:
  int64_t DecodeMs(const uint8_t* in, uint32_t bytes, uint8_t* out) {
    uint32_t ch = src_.nChannels;
    if (bytes < 7 * ch) return -1;
    MsChannel c[2];
    for (uint32_t i = 0; i < ch; ++i) {
      uint8_t predictor = in[i];
      if (predictor >= coefs_.size()) return -1;
      c[i].coef1 = coefs_[predictor].first;
      c[i].coef2 = coefs_[predictor].second;
      // The header holds ch predictor bytes, then ch deltas, ch sample1 values and ch sample2
      // values, each 16-bit.
      c[i].delta = Le16(in + ch + 2 * i);
      c[i].sample1 = Le16(in + 3 * ch + 2 * i);
      c[i].sample2 = Le16(in + 5 * ch + 2 * i);
    }
    uint8_t* start = out;
    // sample2 is the older sample, so it is written before sample1.
    for (uint32_t i = 0; i < ch; ++i) Put16(out, static_cast<int16_t>(c[i].sample2));
    for (uint32_t i = 0; i < ch; ++i) Put16(out, static_cast<int16_t>(c[i].sample1));
    // A partial block yields only the samples its bytes hold, capped at the full-block count.
    uint32_t samples = std::min(samplesPerBlock_, (bytes - 7 * ch) * 2 / ch + 2);
    const uint8_t* p = in + 7 * ch;
    for (uint32_t n = (samples - 2) * ch / 2; n > 0; --n, ++p) {
      Put16(out, c[0].Expand(*p >> 4));
      // Each byte is split high nibble first. In stereo the high nibble goes to channel 0 and the
      // low to channel 1; in mono c[ch - 1] is c[0].
      Put16(out, c[ch - 1].Expand(*p & 0x0F));
    }
    return out - start;
  }

  int64_t DecodeIma(const uint8_t* in, uint32_t bytes, uint8_t* out) {
    uint32_t ch = src_.nChannels;
    if (bytes < 4 * ch) return -1;
    ImaChannel c[2];
    for (uint32_t i = 0; i < ch; ++i) {
      c[i].predictor = Le16(in + 4 * i);
      int index = Le16(in + 4 * i + 2);
      if (index < 0 || index > 88) return -1;
      c[i].index = index;
    }
    // Trailing bytes short of a whole group are ignored.
    uint32_t groups = (bytes - 4 * ch) / (4 * ch);
    uint32_t samples = groups * 8 + 1;
    // Each group stores 4 bytes per channel in turn, so samples are gathered per channel and
    // interleaved afterwards.
    std::vector<int16_t> planar(static_cast<size_t>(samples) * ch);
    for (uint32_t i = 0; i < ch; ++i) planar[i * samples] = static_cast<int16_t>(c[i].predictor);
    const uint8_t* p = in + 4 * ch;
    for (uint32_t g = 0; g < groups; ++g) {
      for (uint32_t i = 0; i < ch; ++i) {
        int16_t* s = planar.data() + i * samples + 1 + g * 8;
        for (int m = 0; m < 8; m += 2, ++p) {
          // The low nibble comes first in IMA bytes, which is the reverse of MS ADPCM.
          s[m] = c[i].Expand(*p & 0x0F);
          s[m + 1] = c[i].Expand(*p >> 4);
        }
      }
    }
    uint8_t* start = out;
    for (uint32_t n = 0; n < samples; ++n)
      for (uint32_t i = 0; i < ch; ++i) Put16(out, planar[i * samples + n]);
    return out - start;
  }

  WAVEFORMATEX src_;
  // Filled only for MS ADPCM; DecodeMs checks each block's predictor byte against its size.
  std::vector<std::pair<int, int>> coefs_;
  uint32_t samplesPerBlock_ = 0;
};

Stream* AsStream(HACMSTREAM handle) { return static_cast<Stream*>(handle); }

}  // namespace

MMRESULT acmStreamOpen(HACMSTREAM* stream, void* driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, void* filter, uintptr_t callback, uintptr_t,
                       DWORD flags) {
  if (!stream || !source || !destination) return MMSYSERR_INVALPARAM;
  *stream = nullptr;
  // The handle is already cleared here, so every failure after this point leaves it null.
  if (driver || filter || callback) return MMSYSERR_INVALPARAM;
  if (flags != 0) return MMSYSERR_INVALFLAG;
  auto* made = new Stream();
  // A rejected format pair frees the Stream, so no handle is ever returned for it.
  if (!made->Init(source, destination)) {
    delete made;
    return ACMERR_NOTPOSSIBLE;
  }
  *stream = made;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM handle, DWORD input, DWORD* output, DWORD flags) {
  if (!handle || !output) return MMSYSERR_INVALHANDLE;
  Stream* s = AsStream(handle);
  if (flags == ACM_STREAMSIZEF_SOURCE) {
    // A partial block rounds up. For example, 600 bytes at align 256 count as 3 blocks.
    uint64_t blocks = (static_cast<uint64_t>(input) + s->BlockAlign() - 1) / s->BlockAlign();
    uint64_t bytes = blocks * s->BlockBytes();
    // The result must fit a DWORD.
    if (bytes > 0xFFFFFFFFu) return MMSYSERR_INVALPARAM;
    *output = static_cast<DWORD>(bytes);
    return MMSYSERR_NOERROR;
  }
  if (flags == ACM_STREAMSIZEF_DESTINATION) {
    *output = input / s->BlockBytes() * s->BlockAlign();
    return MMSYSERR_NOERROR;
  }
  return MMSYSERR_INVALFLAG;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM handle, ACMSTREAMHEADER* header, DWORD) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct != sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  // Preparing only sets the flag that Convert and Unprepare check.
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM handle, ACMSTREAMHEADER* header, DWORD) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!header || !(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM handle, ACMSTREAMHEADER* header, DWORD flags) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!header) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  Stream* s = AsStream(handle);
  // The counts are zeroed first so that the early failure return reports nothing converted.
  header->cbSrcLengthUsed = 0;
  header->cbDstLengthUsed = 0;
  uint32_t align = s->BlockAlign();
  uint32_t srcUsed = 0, dstUsed = 0;
  // Sized for a full block; Decode never writes more, because both decoders cap their sample
  // counts at samplesPerBlock_.
  std::vector<uint8_t> block(s->BlockBytes());
  while (srcUsed < header->cbSrcLength) {
    uint32_t bytes = std::min(align, header->cbSrcLength - srcUsed);
    // With the block-align flag, a short trailing block is left unconsumed for a later call.
    if (bytes < align && (flags & ACM_STREAMCONVERTF_BLOCKALIGN)) break;
    int64_t made = s->Decode(header->pbSrc + srcUsed, bytes, block.data());
    if (made < 0) {
      if (srcUsed == 0 && bytes == align) return ACMERR_NOTPOSSIBLE;
      break;  // the blocks before a bad one stand; the bad one is not consumed
    }
    // A block that does not fit the destination is not counted, so the caller can pass its bytes
    // again with more room.
    if (dstUsed + made > header->cbDstLength) break;
    std::memcpy(header->pbDst + dstUsed, block.data(), static_cast<size_t>(made));
    dstUsed += static_cast<uint32_t>(made);
    srcUsed += bytes;
  }
  header->cbSrcLengthUsed = srcUsed;
  header->cbDstLengthUsed = dstUsed;
  // Set even when the loop stopped early; the used counts tell how far it went.
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM handle, DWORD) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  delete AsStream(handle);
  return MMSYSERR_NOERROR;
}

}  // namespace win
