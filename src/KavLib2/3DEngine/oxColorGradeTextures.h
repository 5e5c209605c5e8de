// Colour-grade textures: the lookup tables the grading shaders sample, built on the device from
// a lookup bitmap or an identity table and passed through a grade (a chain of object filters).
//
// Two shapes (sizes and addressing in Dev3DColorLUT.h):
// - the strip: a 256 x 16 texture whose row 0 is the curve (x -> the graded (x, x, x)); only row 0
//   is graded, the other rows keep the plain ramp;
// - the volume: a 32 x 32 x 32 cube (Dev3DColorCubes.h for its layout), graded slice by slice.
// Without source and grade a texture holds the plain identity, so grading passes colours
// unchanged.
//
// The device texture is made when missing and the screen is ready, and dropped on device loss;
// it is made again on next use. Used on the thread that owns the device.
#pragma once

#include <cstdint>

#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/3DBasics/Dev3DColorCubes.h"

class TBitmap;

class TCustomColorGradeTexture : public TCustomColoringTexture {
  using Parent = TCustomColoringTexture;

 public:
  // volume: a 32 x 32 x 32 cube, else the 256 x 16 strip.
  TCustomColorGradeTexture(T3DScreen* screen, bool volume);

  // Slot 1: makes the device texture when there is none and the screen is ready, fills and
  // grades it; answers it (nil when it cannot be made).
  virtual TBaseTexture* CreateDeviceTexture();

  // Stores the grade (the chain's head, held), drops the device texture and makes it again.
  void SetGrade(TObjectFilter* grade);
  // The table's content: a bitmap of the texture's shape (strip 256 x 16, volume 32 x 1024),
  // copied as the texture is filled; nil for the identity. With owns the caller's reference
  // goes with it.
  void SetLUTSource(TBitmap* source, bool owns);

  bool Volume() const { return volume_; }
  TBitmap* LUTSource() const { return source_; }
  TObjectFilter* Grade() const { return grade_.get(); }

 protected:
  // Frees an owned source, then the base clean-up.
  void Dispose() override;

 private:
  static void DeviceLostHandler(void* self, TRefObject* object);
  // Fills and grades the locked table: rows (one address per row: 16 rows of the strip, or the
  // 32 x 32 rows of the cube, slice after slice).
  void Fill(TSysBitmap* table);

  bool ownsSource_ = false;
  TBitmap* source_ = nullptr;
  bool volume_;
  TRef<TObjectFilter> grade_;
};
