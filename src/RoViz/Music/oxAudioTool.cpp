/*
 * Carries out the info and decode commands of the kvaudio tool. RunKvAudio checks the arguments,
 * loads the decoders, opens the file and reads its media info. Info prints that media info. Decode
 * gets a converter from ConverterFactory, opens it, optionally seeks, and writes the converter's
 * output as a PCM WAVE file. Any other command, mix included, only prints the usage line. Every
 * failure writes one line to the error stream and returns 1.
 */
#include "RoViz/Music/oxAudioTool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Music/winWavConverters.h"
#include "RoViz/Win32/SysExceptions.h"

namespace {

const char* const kUsage =
    "usage: kvaudio info FILE | kvaudio decode FILE OUT.wav [--at MS] | kvaudio mix SHOW OUT.wav [--from MS] [--for MS]";

std::u16string Wide(const std::string& text) {
  std::u16string out;
  // Each byte becomes the code unit of the same value, so bytes above 127 map to Latin-1
  // characters rather than being read as UTF-8.
  for (unsigned char c : text) out += static_cast<char16_t>(c);  // the tool takes plain names
  return out;
}

const char* TypeName(uint8_t type) {
  static const char* const names[] = {"?",   "PCM", "ADPCM", "float", "MPEG",      "WMA",
                                      "Ogg", "APE", "AAC",   "composite", "bridge"};
  // Types 0 to 10 have names; any larger value prints as "?".
  return type <= 10 ? names[type] : "?";
}

// The plug-ins and the bridge library from the Common folder beside the tool's folder, for
// the length of one command.
class TToolDecoders {
 public:
  // Installs the decoder opener first and the two plug-ins last; the destructor undoes this in
  // reverse.
  TToolDecoders() {
    InstallDecoderOpener();
    InitFFMpegDecoder();
    LoadOggDecoder(u"..\\Common\\kavogg.dll");
    LoadWmaDecoder(u"..\\Common\\kavwma.dll");
  }
  ~TToolDecoders() {
    UnloadDecoders();
    ShutdownBridge();
    DoneDecoderOpener();
  }
  TToolDecoders(const TToolDecoders&) = delete;
  TToolDecoders& operator=(const TToolDecoders&) = delete;
};

class TOpenedStream {
 public:
  explicit TOpenedStream(const std::u16string& name) : stream_(OpenStream(nullptr, name, nullptr, nullptr)) {}
  ~TOpenedStream() { CloseStream(nullptr, stream_, nullptr, nullptr); }
  TStream* get() const { return stream_; }

 private:
  TStream* stream_;
};

// Little-endian, as RIFF requires: 0x1234 is written as 34 12.
void Put16(std::FILE* f, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void Put32(std::FILE* f, uint32_t v) {
  Put16(f, static_cast<uint16_t>(v));
  Put16(f, static_cast<uint16_t>(v >> 16));
}

// Writes a 44-byte canonical header: the RIFF size counts the 36 header bytes after the size field
// plus the data, and the fmt chunk is always 16 bytes with no extension.
void WriteWaveHeader(std::FILE* f, const win::WAVEFORMATEX& format, uint32_t dataBytes) {
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, format.wFormatTag);
  Put16(f, format.nChannels);
  Put32(f, format.nSamplesPerSec);
  Put32(f, format.nAvgBytesPerSec);
  Put16(f, format.nBlockAlign);
  Put16(f, format.wBitsPerSample);
  std::fwrite("data", 1, 4, f);
  Put32(f, dataBytes);
}

int Info(const TMediaInfo& info, std::ostream& out) {
  win::WAVEFORMATEX f = info.Format();
  out << "source type: " << int(info.SourceType()) << " (" << TypeName(info.SourceType()) << ")\n"
      << "format: tag " << f.wFormatTag << ", " << f.nChannels << " channels, " << f.nSamplesPerSec << " Hz, "
      << f.wBitsPerSample << " bits, block align " << f.nBlockAlign << ", " << f.nAvgBytesPerSec
      << " bytes per second\n"
      << "data start: " << info.DataStart() << "\n"
      << "data size: " << info.DataSize() << "\n"
      << "duration: " << info.Duration() << " ms\n";
  // Only MPEG sources report VBR, frame and MPEG-in-WAVE details.
  if (info.SourceType() == stMpeg) {
    out << "variable bit rate: " << (info.Vbr() ? "yes" : "no") << "\n"
        << "stream duration: " << info.StreamDuration() << " ms\n"
        << "largest frame: " << info.MaxFrameLength() << " bytes\n"
        << "ms per frame: " << info.MsPerFrame() << "\n"
        << "inside WAVE: " << (info.MpegInWave() ? "yes" : "no") << "\n";
  }
  return 0;
}

int Decode(TStream* stream, const std::u16string& name, const TMediaInfo& info, const std::string& output,
           double at, std::ostream& err) {
  TRef<TWavConverter> converter = ConverterFactory(name, info);
  if (!converter) {
    err << "kvaudio: no converter for source type " << int(info.SourceType()) << "\n";
    return 1;
  }
  converter->Stream = stream;
  if (!converter->Open(info)) {
    err << "kvaudio: the converter does not take this format\n";
    return 1;
  }
  // A position of zero or less leaves the converter at the start that Open chose.
  if (at > 0) converter->SetPosition(at);
  std::FILE* f = std::fopen(output.c_str(), "wb");
  if (!f) {
    err << "kvaudio: cannot write " << output << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const win::WAVEFORMATEX& format = converter->OutputFormat();
  // A placeholder header with a zero data size, rewritten once the byte count is known.
  WriteWaveHeader(f, format, 0);
  uint64_t written = 0;
  TLocalBuffer& buffer = converter->OutputBuffer();
  // One sample frame at a time is asked for: ReadData is true while real data comes, so no
  // padding silence reaches the file.
  while (converter->ReadData(format.nBlockAlign)) {
    std::fwrite(buffer.Data(), 1, buffer.Used(), f);
    written += buffer.Used();
    buffer.Consume(buffer.Used());
  }
  // A failed rewind still lets the file close, but the command then reports a write error.
  bool ok = std::fseek(f, 0, SEEK_SET) == 0;
  // 0xFFFFFFDB is the largest data size for which 36 + size still fits in 32 bits (0xFFFFFFFF), so
  // longer output gets a capped header.
  WriteWaveHeader(f, format, written > 0xFFFFFFDBu ? 0xFFFFFFDBu : static_cast<uint32_t>(written));
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    err << "kvaudio: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int RunKvAudio(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool info = args.size() == 2 && args[0] == "info";
  bool decode = (args.size() == 3 || args.size() == 5) && args[0] == "decode";
  double at = 0;
  if (decode && args.size() == 5) {
    char* end = nullptr;
    at = std::strtod(args[4].c_str(), &end);
    // Rejects a flag other than --at, text with no number, trailing characters such as "12ms",
    // negative or NaN values, and anything above 1e9 ms.
    if (args[3] != "--at" || end == args[4].c_str() || *end || !(at >= 0) || at > 1e9) decode = false;
  }
  if (!info && !decode) {
    err << kUsage << "\n";
    return 1;
  }
  std::u16string name = Wide(args[1]);
  // Declared before the stream, so the stream is closed before the decoders unload.
  TToolDecoders decoders;
  TOpenedStream stream(name);
  if (!stream.get()) {
    err << "kvaudio: cannot open " << args[1] << "\n";
    return 1;
  }
  TMediaInfo media;
  // Only exceptions raised while reading the media info or running the command are caught;
  // failures while opening the stream are not.
  try {
    if (!TMediaInfoExtractor::GetMediaInfo(stream.get(), name, media)) {
      err << "kvaudio: " << args[1] << ": not a sound file this player reads\n";
      return 1;
    }
    return info ? Info(media, out) : Decode(stream.get(), name, media, args[2], at, err);
  } catch (const Exception& e) {
    err << "kvaudio: " << args[1] << ": " << e.Message << "\n";
    return 1;
  }
}
