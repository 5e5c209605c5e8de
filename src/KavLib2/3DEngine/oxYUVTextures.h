// YUV video frames on the device: T3DYUV, a TYUVImage whose planes are the locked top levels of
// textures of the 3D screen, and the three plane-texture classes.
//
// A decoding thread locks a plane (LockPlane), writes the frame into the bitmap it gets and
// unlocks it (UnlockPlane); the drawing thread binds the planes (Bind) and draws them through
// the video shaders. The frame's monitor serialises the two; a plane stays locked between
// LockPlane and UnlockPlane while the monitor is free, and PlaneLockCount counts such planes.
//
// Layouts (ChooseVideoLayout): three L8 planes (0 luma, 1 and 2 chroma at half size, at least
// one pixel), one R5G6B5 plane (3) or one A8R8G8B8 plane (4). Plane textures are the 3D screen's
// textures (power-of-two sides, at least 32). LockPlane locks the top-left part of the level
// that the frame uses: an 8-bit plane with a margin of up to kVideoPadding texels right and
// below (as far as the level reaches), an RGB plane at the frame's size; UnlockPlane pads an
// 8-bit plane from its visible size to the edges of that part (oxVideoPlanes.h), so that
// filtered reads at the frame's edges see the edge texels. Only that part is uploaded.
// PaddedWidth and PaddedHeight keep the classic padded sides (PaddedVideoSide) for callers;
// the lock does not depend on them.
//
// Device loss: a plane texture's Release (loss, or the screen dropping its resources) sets the
// frame's TexturesLost byte; the decoder writes the frame again. A plane whose texture goes while
// it is locked (the decoder writing it) keeps what was written: UnlockPlane moves it into the
// plane's own copy, which the next Bind copies into the texture made anew, so a frame the
// decoder finished across a loss draws whole once the device is back.
//
// Safety: UnlockPlane lowers the count even when the surface's unlock fails (else
// ReleaseTextures would wait for ever); Bind does not upload a plane that is locked (the
// decoder may be writing it; the last upload is drawn); a locked level is held until it is
// unlocked, so a device loss meanwhile never frees memory the decoder writes; LockPlane
// answers nil when the device texture cannot be made; CreateVideoTexture refuses a side below
// 1 or beyond the largest texture.
//
// Frames outliving their drawer: the drawer's list holds no reference. ReleaseTextures (the
// drawer's disposal) takes the frame out of the list and frees its textures; a frame still held
// elsewhere (a decoder's job) then answers nil from LockPlane, and its later free touches
// neither the list nor the screen. List membership, and the release of a listed frame's
// textures, go under the list's lock (the drawer's TextureLock), so a frame freed on another
// thread never races the drawer's walk of its list.
//
// Lock order: the list's lock, then the frame's monitor, then the device lock. A decoder takes
// the monitor and then only tries the device lock (GetFrame holds the monitor around LockPlane,
// which makes the device texture): while the drawing thread holds it for its frame, LockPlane
// hands out a copy of the frame's own, and the next Bind copies it into the level under that
// lock. Bind only tries the monitor: while a decoder holds it, the frame is drawn from its last
// upload. Nothing waits on the monitor with the device lock held, and no decoder waits for the
// device lock, so the two cannot wait on each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KavLib2/3DEngine/oxVideoPlanes.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"

class T3DYUV;
class TSysBitmap;

// What the three plane textures share: the frame they belong to, no image of their own (the
// decoder writes through the lock), and the frame marked lost when the texture goes.
class TVideoPlaneTexture : public TCustomTexture {
  using Parent = TCustomTexture;

 public:
  TVideoPlaneTexture(T3DScreen* screen, int32_t width, int32_t height, int32_t kind);
  void FillLevel0(uint8_t*, int32_t, int32_t, int32_t) override {}  // slot 3
  void Upload() override {}                                          // slot 4
  void Release() override;                                           // slot 5

  T3DYUV* Owner = nullptr;  // not held; cleared by the frame when it frees its textures
};

// One 8-bit plane (L8).
class TVideoTexture : public TVideoPlaneTexture {
 public:
  TVideoTexture(T3DScreen* screen, int32_t width, int32_t height)
      : TVideoPlaneTexture(screen, width, height, kTextureKindGrey) {}
};

// One 16-bit R5G6B5 plane (kind 4).
class TGrayScaleTexture : public TVideoPlaneTexture {
 public:
  static constexpr int32_t kKind = 4;
  TGrayScaleTexture(T3DScreen* screen, int32_t width, int32_t height)
      : TVideoPlaneTexture(screen, width, height, kKind) {}
};

// One 32-bit A8R8G8B8 plane.
class TRGBATexture : public TVideoPlaneTexture {
 public:
  TRGBATexture(T3DScreen* screen, int32_t width, int32_t height)
      : TVideoPlaneTexture(screen, width, height, kTextureKindOrdinary) {}
};

class T3DYUV : public TYUVImage {
  using Parent = TYUVImage;

 public:
  static constexpr int32_t kPlaneCount = 5;

  T3DYUV(int32_t width, int32_t height, bool alpha);

  // Slot 2: the bitmap over the plane's locked level (Y8, B5G6R5 or A8R8G8B8 rows), or, while
  // another thread holds the device lock, over the plane's own copy for the next Bind; nil when
  // the frame has no such plane (another layout, textures released) or its device texture
  // cannot be made. Assertion for a plane number outside 0..4.
  TBitmap* LockPlane(int32_t plane) override;
  // Slot 3: pads an 8-bit plane, unlocks it and lowers PlaneLockCount (assertion when no plane
  // is locked).
  void UnlockPlane(int32_t plane, TBitmap* bitmap) override;
  // Slot 4: makes each texture's device texture, copies a plane written into its own copy into
  // the level, and uploads it; a locked plane keeps its last upload, and so does every plane
  // while another thread holds the monitor (it only tries it). Under the device lock.
  void Bind() override;

  // Writes each plane's locked part once, with what it holds, so that the memory behind it is
  // the process's from then on: the first write into fresh pages takes a page fault a page,
  // and the decoder's first frame is often written beside a frame being drawn and copied in by
  // the next Bind, under the device lock. Called where the frame is made, without the drawer's
  // texture lock (each level is locked as a decoder locks it, waiting while frames are drawn,
  // and written outside the device lock).
  void TouchPlanes();
  // Leaves the list, waits until no plane is locked and frees the textures; LockPlane answers
  // nil afterwards. Any thread that holds neither the monitor of another frame nor the device
  // lock.
  void ReleaseTextures();

  TVideoPlaneTexture* Texture(int32_t plane) const;

  uint8_t RgbMode = 0;  // 1: one 16-bit RGB plane
  uint8_t HasAlpha;
  TList* List = nullptr;  // the list the frame joined (neither holds the other); nil once released
  std::recursive_mutex* ListLock;  // guards List (and, for a listed frame, the textures' release)
  TRef<TVideoPlaneTexture> Textures[kPlaneCount];
  int32_t PlaneLockCount = 0;  // planes between LockPlane and UnlockPlane, under the monitor
  std::atomic<uint32_t> Releases{0};  // plane textures released (device loss), counted as they go
  int32_t PaddedWidth, PaddedHeight;

 protected:
  // Slot 0: assertion unless no plane is locked; leaves the list, frees the textures.
  void Dispose() override;

 private:
  friend TRef<T3DYUV> CreateVideoTexture(T3DScreen*, TList*, int32_t, int32_t, bool, std::recursive_mutex*);
  friend void ReleaseVideoFrames(TList*, std::recursive_mutex&);
  struct TLockedPlane {
    win::IDirect3DSurface9* Surface = nullptr;  // the locked level, one reference held
    uint32_t Releases = 0;                       // the frame's Releases when the level was locked
    int32_t Pitch = 0;
    TRef<TSysBitmap> Bitmap;
    // The plane's own copy, written while the drawing thread held the device lock (or moved there
    // from a level whose texture went while it was written); Staged until a Bind copies it into
    // the level (a write into the level itself drops it).
    std::vector<uint8_t> Staging;
    int32_t StagedWidth = 0, StagedHeight = 0;
    bool Staged = false;
  };
  // Under the monitor.
  // LockPlane's work; while another thread holds the device lock, without stageWhenBusy, nil
  // with busy set.
  TBitmap* LockPlaneAs(int32_t plane, bool stageWhenBusy, bool* busy);
  TBitmap* LockStaged(int32_t plane, int32_t width, int32_t height);
  // Under the monitor: the locked level's rows into the plane's own copy (its texture went).
  void StageLocked(int32_t plane);
  // Under the monitor and the device lock.
  void CopyStaged(int32_t plane);
  void FreeTextures();
  TLockedPlane locked_[kPlaneCount];
};

// A frame of width x height for the screen's device in the layout its renderer allows, its
// textures made on the device, added to the list (which holds no reference) under listLock (a
// lock of the unit's own when none is given). Nil (logged) for a side below 1 or a texture
// beyond the device's largest.
TRef<T3DYUV> CreateVideoTexture(T3DScreen* screen, TList* list, int32_t width, int32_t height, bool alpha,
                                std::recursive_mutex* listLock = nullptr);

// The drawer's disposal: under lock, every frame of the list leaves it with its textures freed
// (ReleaseTextures); a frame whose last reference is already gone, its clean-up waiting for the
// lock, has its textures freed on its behalf. The list is empty afterwards.
void ReleaseVideoFrames(TList* list, std::recursive_mutex& lock);

// ---- Drawing a frame 1:1 (kvpack's yuv command, tests) ----------------------------------------

// A 32 x 32 x 32 volume table holding the identity cube (Dev3DColorLUT.h); nil when the
// renderer cannot make it.
TRef<TVolumeTexture> CreateIdentityGradeVolume(T3DRenderer* renderer);

// Draws the planes of a frame in plane layout through the shader into the target surface, the
// frame's pixel (x, y) onto the target's (x, y), the grade tables on units 3 and 4 and the
// constant registers 0 .. registers - 1 set first; opaque white vertices. False when the frame
// has no planes or a draw fails.
bool RenderVideoFrame(T3DRenderer* renderer, T3DYUV* frame, T3DShader* shader, TBaseTexture* firstGrade,
                      TBaseTexture* secondGrade, const float (*constants)[4], int32_t registers,
                      T3DSurface* target);
