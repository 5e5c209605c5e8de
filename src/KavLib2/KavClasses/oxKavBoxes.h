// Box and frame objects: a filled rectangle (one colour or a two-colour gradient in one of four
// directions, each colour with its own alpha) with the object's drop shadow. A frame is a box
// under its own name.
//
// Opacity is in percent: a box at or below kBoxInvisibleOpacity (half of one 255th) draws
// nothing, nor does a solid box whose first alpha is 0 or a gradient whose alphas are both 0.
// The shadow is drawn before the fill at the object's opacity x the shadow opacity / 100.
//
// Shadows: when the host keeps picture jobs and the box already has a shadow, a changed shadow
// is made by a job (named by its cache name) while the old one is still drawn; the job leaves
// the made shadow in a TBoxShadowJob and the box takes it on the drawing thread. Otherwise the
// shadow is made at once. Dispose cancels the box's job and cuts it off from the box, so a job
// that is already running never reaches a freed box.
#pragma once

#include <atomic>
#include <mutex>

#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/ShadowGenerator2.h"

constexpr double kBoxInvisibleOpacity = 0.196;

enum TBoxFillMode : uint8_t { kFillSolid, kFillHGradient, kFillVGradient, kFillTLBRGradient, kFillTRBLGradient };

// The drawer's gradient kind of a fill mode (Solid 8, HGradient 6, VGradient 5, TLBR 0, TRBL 1).
uint8_t BoxGradientKind(uint8_t fillMode);

// Shared by a box and its queued job (the job holds a reference as its owned object).
class TBoxShadowJob : public TRefObject {
 public:
  TShadowParams Params;             // set before queuing; read-only after
  TRef<TFileAccessor> Accessor;     // the host's, kept for the worker
  std::mutex Lock;
  bool Attached = true;             // under Lock; false once the box let go
  TRef<TShadow> Made;               // under Lock
  std::atomic<bool> Ready{false};   // Made is waiting for the box

  // The job's callback (on the worker): makes the shadow and leaves it for an attached box.
  static void Run(void* data, TImageTask* task);

 protected:
  void Dispose() override;
};

class TKavBox : public TKavObject {
 public:
  using TKavObject::TKavObject;

  uint8_t FillMode = kFillSolid;
  TColor32 Color1 = 0, Color2 = 0;  // RGB
  uint8_t Alpha1 = 255, Alpha2 = 255;
  bool Antialiased = false;
  TRef<TShadow> Shadow;
  TBoxRecord Box;  // the last fill record given to the drawer
  // The queued shadow job, the list it waits in and its name (drawing thread only).
  TRef<TBoxShadowJob> ShadowJob;
  TRef<TImageTaskList> ShadowTasks;
  std::u16string ShadowTaskName;

  // True also while a queued shadow waits to be drawn.
  bool HasContent() override;
  void DrawContent(TDeviceDrawer* drawer) override;
  void LoadProperties(TKavObjectProps* props, bool reused) override;
  // Prepares the shadow and uploads its texture, then the children; releasing drops the
  // shadow's texture, then the children's.
  void PrepareResources(TDeviceDrawer* drawer) override;
  void ReleaseResources(TDeviceDrawer* drawer) override;

  bool Invisible();
  // The fill record at the current opacity.
  TBoxRecord FillRecord();
  // Makes the shadow anew when its parameters changed (enabled, positive size only).
  void PrepareShadow();
  TShadowParams ShadowParams() const;

 protected:
  void Dispose() override;

 private:
  void QueueShadow(TKavSlideHost* host, const TShadowParams& params);
  // Installs a shadow the job made; true when one was taken.
  bool TakeQueuedShadow();
  // Cancels the queued job (if any) and cuts it off from the box.
  void DropShadowJob();
};

class TKavFrame : public TKavBox {
 public:
  using TKavBox::TKavBox;
};

// Codes 1 and 2 (masked with 127) make frames and boxes; nil for other codes.
TKavObject* CreateKavBox(int32_t code, TKavObject* parent, TKavObjectProps* props);
