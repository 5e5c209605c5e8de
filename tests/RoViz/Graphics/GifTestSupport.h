// GIF files for the reader tests, written here: a header, tables, extensions and frames whose
// LZW data holds literal codes only, with a clear code whenever the table would need a wider
// code (so any decoder must take them as they are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GifFrameSpec {
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<uint8_t> indices;  // width x height, in the order the data holds them
  bool interlaced = false;
  std::vector<uint32_t> localPalette;  // 0xRRGGBB
  bool control = false;
  int disposal = 0;
  int delay = 0;         // hundredths of a second
  int transparent = -1;  // transparent index, -1 none
  int minCodeSize = -1;  // -1: from the table size
};

struct GifSpec {
  int width = 1, height = 1;
  std::vector<uint32_t> palette;  // global table, 0xRRGGBB
  int background = 0;
  int loop = -1;  // NETSCAPE2.0 loop count, -1 no block
  std::string version = "89a";
  std::vector<GifFrameSpec> frames;
};

inline void GifWord(std::string& out, int v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}

inline int GifTableBits(size_t entries) {
  int bits = 1;
  while ((size_t(1) << bits) < entries) ++bits;
  return bits;
}

inline void GifTable(std::string& out, const std::vector<uint32_t>& table) {
  const size_t entries = size_t(1) << GifTableBits(table.size());
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t c = i < table.size() ? table[i] : 0;
    out.push_back(char(c >> 16));
    out.push_back(char(c >> 8));
    out.push_back(char(c));
  }
}

// Literal-only LZW of the indices in sub-blocks, ended by the end code and a zero block.
inline std::string GifLzw(const std::vector<uint8_t>& indices, int minCodeSize) {
  const int clear = 1 << minCodeSize, codeSize = minCodeSize + 1;
  std::string bytes;
  uint32_t buffer = 0;
  int bits = 0;
  auto put = [&](int code) {
    buffer |= uint32_t(code) << bits;
    bits += codeSize;
    while (bits >= 8) {
      bytes.push_back(char(buffer & 0xFF));
      buffer >>= 8;
      bits -= 8;
    }
  };
  put(clear);
  int sinceClear = 0;
  for (uint8_t index : indices) {
    if (sinceClear == clear - 2) {
      put(clear);
      sinceClear = 0;
    }
    put(index);
    ++sinceClear;
  }
  put(clear + 1);
  if (bits > 0) bytes.push_back(char(buffer & 0xFF));
  std::string out(1, char(minCodeSize));
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - at);
    out.push_back(char(n));
    out += bytes.substr(at, n);
  }
  out.push_back('\0');
  return out;
}

inline std::string EncodeGif(const GifSpec& s) {
  std::string out = "GIF" + s.version;
  GifWord(out, s.width);
  GifWord(out, s.height);
  const bool global = !s.palette.empty();
  out.push_back(char(global ? 0x80 | (GifTableBits(s.palette.size()) - 1) : 0));
  out.push_back(char(s.background));
  out.push_back('\0');
  if (global) GifTable(out, s.palette);
  if (s.loop >= 0) {
    out += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
    GifWord(out, s.loop);
    out.push_back('\0');
  }
  for (const GifFrameSpec& f : s.frames) {
    if (f.control) {
      out += "\x21\xF9\x04";
      out.push_back(char((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
      GifWord(out, f.delay);
      out.push_back(char(f.transparent >= 0 ? f.transparent : 0));
      out.push_back('\0');
    }
    out.push_back(',');
    GifWord(out, f.left);
    GifWord(out, f.top);
    GifWord(out, f.width);
    GifWord(out, f.height);
    const bool local = !f.localPalette.empty();
    out.push_back(char((local ? 0x80 | (GifTableBits(f.localPalette.size()) - 1) : 0) | (f.interlaced ? 0x40 : 0)));
    if (local) GifTable(out, f.localPalette);
    const size_t tableSize = local ? f.localPalette.size() : s.palette.size();
    const int minCodeSize = f.minCodeSize >= 0 ? f.minCodeSize : std::max(2, GifTableBits(tableSize));
    out += GifLzw(f.indices, minCodeSize);
  }
  out.push_back(';');
  return out;
}

// "A8R8G8B8" value of a palette colour.
inline uint32_t GifOpaque(uint32_t rgb) { return 0xFF000000u | rgb; }
