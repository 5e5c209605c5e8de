/*
 * CreateDeviceTexture makes a device texture (a cube or a strip), locks it, wraps its rows in a
 * TSysBitmap and hands that to Fill. Fill writes the source, the identity or a grey ramp, then
 * runs the grade over it. SetGrade rebuilds the texture at once, while a source set by
 * SetLUTSource is written only when the texture is next made.
 */
#include "KavLib2/3DEngine/oxColorGradeTextures.h"

#include <vector>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* screen, bool volume)
    : TCustomColoringTexture(screen), volume_(volume) {}

void TCustomColorGradeTexture::Dispose() {
  // A borrowed source is only forgotten, never freed.
  if (ownsSource_) FreeAndNil(source_);
  source_ = nullptr;
  grade_.reset();
  Parent::Dispose();
}

void TCustomColorGradeTexture::DeviceLostHandler(void* self, TRefObject*) {
  // Registered by CreateDeviceTexture with this object as self.
  static_cast<TCustomColorGradeTexture*>(self)->Release();
}

void TCustomColorGradeTexture::SetGrade(TObjectFilter* grade) {
  grade_ = TRef<TObjectFilter>::Share(grade);
  // Release must come first, because CreateDeviceTexture answers an existing DeviceTexture
  // unchanged and the new grade would then not be written.
  Release();
  CreateDeviceTexture();
}

void TCustomColorGradeTexture::SetLUTSource(TBitmap* source, bool owns) {
  // Passing the held source again does not free it, and a null source never counts as owned.
  if (source_ != source && ownsSource_) FreeAndNil(source_);
  source_ = source;
  ownsSource_ = owns && source;
}

void TCustomColorGradeTexture::Fill(TSysBitmap* table) {
  if (source_) {
    table->CopyFrom(source_);
  } else if (volume_) {
    table->CopyFrom(GetIdentityLUTBitmap());
  } else {
    for (int32_t y = 0; y < table->Height; ++y) {
      uint32_t* row = table->Row32(y);
      // An opaque grey ramp where column x holds (x, x, x); for example, x = 0x80 gives
      // 0xFF808080.
      for (int32_t x = 0; x < table->Width; ++x) row[x] = 0xFF000000u | uint32_t(x) * 0x010101u;
    }
  }
  if (!grade_) return;
  if (!volume_) {
    // Only row 0 is graded, as a single row of kColorCurveWidth pixels, so a pitch of 0 is enough.
    ApplyFilterChain(grade_.get(), TFilterPixels{table->Row8(0), 0, kColorCurveWidth, 1}, kColorCurveWidth, 1);
    return;
  }
  // A view has one pitch; the slices of a locked volume need not be a whole pitch apart.
  for (int32_t slice = 0; slice < kColorCubeSize; ++slice) {
    const int32_t first = slice * kColorCubeSize;
    // The pitch is measured between two rows of this slice, because slices need not be whole
    // pitches apart; for example, slice 2 starts at row 64.
    const int32_t pitch = int32_t(table->Row8(first + 1) - table->Row8(first));
    ApplyFilterChain(grade_.get(), TFilterPixels{table->Row8(first), pitch, kColorCubeSize, kColorCubeSize},
                     kColorCubeSize, kColorCubeSize);
  }
}

TBaseTexture* TCustomColorGradeTexture::CreateDeviceTexture() {
  if (DeviceTexture) return DeviceTexture.get();
  if (!Screen || !Screen->IsReady()) return nullptr;
  T3DRenderer* renderer = Screen->Renderer();
  std::vector<uint8_t*> rows;
  TSize size{};
  if (volume_) {
    TRef<TVolumeTexture> texture = renderer->CreateVolumeTexture(kColorCubeSize, kColorCubeSize, kColorCubeSize);
    if (!texture) return nullptr;
    int32_t rowPitch = 0, slicePitch = 0;
    auto* bits = static_cast<uint8_t*>(texture->Lock(rowPitch, slicePitch));
    if (!bits) return nullptr;
    for (int32_t z = 0; z < kColorCubeSize; ++z)
      for (int32_t y = 0; y < kColorCubeSize; ++y)
        rows.push_back(bits + ptrdiff_t(z) * slicePitch + ptrdiff_t(y) * rowPitch);
    size = {kColorCubeSize, kColorCubeSize * kColorCubeSize};
    Fill(MakeRef<TSysBitmap>(size, rows, PixelFormatA8R8G8B8()).get());
    texture->Unlock();
    DeviceTexture = texture;
  } else {
    TRef<T3DTexture> texture = renderer->CreateTexture(kTextureKindOrdinary, kColorCurveWidth, kColorCurveHeight, false);
    if (!texture) return nullptr;
    TRef<T3DSurface> level = texture->GetSurface(0);
    int32_t pitch = 0;
    auto* bits = level ? static_cast<uint8_t*>(level->Lock(pitch)) : nullptr;
    if (!bits) return nullptr;
    for (int32_t y = 0; y < kColorCurveHeight; ++y) rows.push_back(bits + ptrdiff_t(y) * pitch);
    size = {kColorCurveWidth, kColorCurveHeight};
    Fill(MakeRef<TSysBitmap>(size, rows, PixelFormatA8R8G8B8()).get());
    level->Unlock();
    DeviceTexture = texture;
  }
  // DeviceTexture is set only after a full fill, so any earlier return leaves it empty and the
  // next call tries again.
  DeviceTexture->Owner = this;
  DeviceTexture->DeviceLost = TDeviceLostHandler::From(&DeviceLostHandler, this);
  return DeviceTexture.get();
}
