// ADPCM blocks through the compression manager's conversion streams. The first byte picks MS
// or IMA ADPCM and the channels, the next two the block align; for MS ADPCM 32 bytes of
// coefficient data follow. The rest is converted whole-block and block by block.
#include <cstring>
#include <vector>

#include "platform/acm/acm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  bool ms = (data[0] & 1) == 0;
  uint16_t channels = (data[0] & 2) ? 2 : 1;
  win::WAVEFORMATEXTRA source{};
  source.format = {ms ? win::WAVE_FORMAT_ADPCM : win::WAVE_FORMAT_IMA_ADPCM, channels, 22050, 11025,
                   static_cast<uint16_t>(data[1] | (data[2] << 8)), 4, 0};
  data += 3;
  size -= 3;
  if (ms) {
    if (size < 32) return 0;
    source.format.cbSize = 32;
    std::memcpy(source.extra, data, 32);
    data += 32;
    size -= 32;
  }
  win::WAVEFORMATEX target{win::WAVE_FORMAT_PCM, channels, 22050, 22050u * 2 * channels,
                           static_cast<uint16_t>(2 * channels), 16, 0};
  win::HACMSTREAM stream = nullptr;
  if (win::acmStreamOpen(&stream, nullptr, &source.format, &target, nullptr, 0, 0, 0) != win::MMSYSERR_NOERROR)
    return 0;
  std::vector<uint8_t> input(data, data + size);
  for (win::DWORD flags : {win::ACM_STREAMCONVERTF_BLOCKALIGN, win::DWORD{0}}) {
    win::DWORD bytes = 0;
    if (win::acmStreamSize(stream, static_cast<win::DWORD>(input.size()), &bytes, win::ACM_STREAMSIZEF_SOURCE) !=
        win::MMSYSERR_NOERROR)
      break;
    std::vector<uint8_t> output(bytes);
    win::ACMSTREAMHEADER header;
    header.pbSrc = input.data();
    header.cbSrcLength = static_cast<win::DWORD>(input.size());
    header.pbDst = output.data();
    header.cbDstLength = bytes;
    win::acmStreamPrepareHeader(stream, &header, 0);
    win::acmStreamConvert(stream, &header, flags);
    if (header.cbDstLengthUsed > bytes || header.cbSrcLengthUsed > input.size()) __builtin_trap();
    win::acmStreamUnprepareHeader(stream, &header, 0);
  }
  win::acmStreamClose(stream, 0);
  return 0;
}
