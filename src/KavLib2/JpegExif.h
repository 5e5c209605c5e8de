// The camera data of a JPEG file: the first IFD of the EXIF APP1 segment and its EXIF sub-IFD.
//
// Reading goes through a TCacheStream, so only the head of the picture is read. The APP1
// segment is looked for at position 2, at 20 after a standard JFIF APP0, or by a scan of the
// next kExifSegmentScan bytes. Every offset and length is checked against the stream before it
// is read; a value out of reach stays cleared, texts above kMaxExifTextSize bytes are dropped.
// Texts are the file's bytes (cut at the first zero byte).
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/oxStream.h"

class TExif {
 public:
  static constexpr int32_t kMaxExifTextSize = 10000;
  static constexpr int32_t kExifSegmentScan = 2000;

  TExif() = default;
  // Reads the stream from position 0; values that are absent stay cleared.
  void LoadFromStream(TStream* stream);
  void Clear() { *this = TExif(); }

  bool BigEndian = false;
  bool HasExif = false;
  uint32_t ExifOffset = 0;

  std::string ImageDesc, Make, Model, Software, DateTime, Artist, Copyright, UserComment;
  uint8_t Orientation = 0;
  std::string OrientationDesc;
  uint32_t XResolution = 0, YResolution = 0;
  std::string ExposureTime, FNumber, ShutterSpeed, Aperture, MaxAperture, CompressedBPP, FocalLength;
  uint8_t ExposureProgram = 0, MeteringMode = 0, LightSource = 0, Flash = 0;
  std::string ExposureProgramDesc, MeteringModeDesc, LightSourceDesc, FlashDesc;
  uint16_t ISOSpeed = 0;
  std::string DateTimeOriginal, DateTimeDigitized;
  uint32_t ExifImageWidth = 0, ExifImageHeight = 0;

 private:
  class TReader;
};

// The readable forms of the coded values ("Unknown" / "No Flash" for codes without one).
std::string ExifOrientationText(uint8_t value);
std::string ExifExposureProgramText(uint8_t value);
std::string ExifMeteringModeText(uint8_t value);
std::string ExifLightSourceText(uint8_t value);
std::string ExifFlashText(uint8_t value);
// "1/<round(2^v)> seconds"; "" for 16000 < v < 65535; "1 seconds" from 65535 on.
std::string ExifShutterSpeedText(double apex);
