// Bevels: a frame control that draws a border round one client control placed inside it and
// keeps the two in step. When the client is resized the bevel grows round it (auto size); when
// the bevel is resized the client is fitted into its inner area; when the client is moved by
// code the bevel moves instead and the client goes back to the inner origin (follow client).
// A bevel is never hit: the mouse reaches the client. Side masks: 1 left, 2 top, 4 right,
// 8 bottom. Application thread only.
#pragma once

#include <cstdint>

#include "RoViz/Composite/oxFrameControls.h"

class TFrameBevel : public TFrameControl {
 public:
  explicit TFrameBevel(TDrawFrame* frame);

  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  int32_t PointInside(int32_t x, int32_t y) override;
  void ChildAdded(TFrameControl* child) override;
  void Resized() override;

  virtual uint8_t GetSides() = 0;                                                      // 42
  virtual void SetSides(uint8_t sides) = 0;                                            // 43
  virtual void ClientRectForSize(TSize size, TRect& out) = 0;                          // 44
  // Slot 45: the bevel's size for a client size, and where the client lies in it.
  virtual void BevelRectForClient(TSize client, TPoint& origin, TSize& size) = 0;
  virtual void SetAppearanceFlag(uint8_t value);                                       // 46
  virtual void SetBevelStyle(uint8_t style);                                           // 47
  virtual void GetClientArea(TRect& out) = 0;                                          // 48

  TFrameControl* Client() const { return client_; }
  uint8_t Style() const { return style_; }
  uint8_t AppearanceFlag() const { return appearance_; }
  uint8_t AutoSize = 1;
  uint8_t FollowClient = 1;

 protected:
  // Called after the style or the appearance flag changed.
  virtual void LookChanged() { InvalidateAll(); }

  uint8_t style_ = 0, appearance_ = 0, transparent_ = 1;

 private:
  void ClientResized();
  void ClientMoved();
  void FitClient();

  TFrameControl* client_ = nullptr;
  int32_t nesting_ = 0;
  bool updating_ = false, resizingSelf_ = false;
};

// Borderless: the client fills the bevel.
class TDefFrameBevel : public TFrameBevel {
 public:
  using TFrameBevel::TFrameBevel;
  uint8_t GetSides() override { return sides_; }
  void SetSides(uint8_t sides) override { sides_ = sides; }
  void ClientRectForSize(TSize size, TRect& out) override { out = TRect{0, 0, size.cx, size.cy}; }
  void BevelRectForClient(TSize client, TPoint& origin, TSize& size) override;
  void GetClientArea(TRect& out) override { out = TRect{0, 0, width_, height_}; }

 private:
  uint8_t sides_ = 15;
};

// Makes a bevel on a new child frame of the parent.
using TAllocFrameBevelHook = TFrameBevel* (*)(TFrameControl* parent);
extern TAllocFrameBevelHook AllocFrameBevel;

// Start-up: AllocFrameBevel := a TDefFrameBevel.
void InitFrameBevel();
