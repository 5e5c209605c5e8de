// Button pictures generated from skins.
//
// A skin is a folder holding "btn.ini" and piece pictures. Each of the three states (normal,
// hover, click) names nine pieces (file name and rectangle, in the order of kButtonPieceKeys);
// every piece file is a picture of the whole skin's size and the rectangle selects the piece in
// it. The skin is as wide as the normal "Right" piece's right edge and as high as the normal
// "Bottom" piece's bottom edge. A button picture keeps the skin's height and takes any width:
// the left pieces keep their columns, the right pieces are moved to the right edge, the middle
// column repeats the first pixel column of its pieces; "Left", "Right" and "Center" fill the
// rows between the top and bottom bands.
//
// Generated pictures are named by their cache name (ButtonCacheKey):
//   "Button: " theme ":" state ":" width ":" hue ":" saturation ":" lightness
// and reach the slides through the host's named-resource provider (ProvideButtonImage).
//
// Untrusted skins: rectangles are clipped to the skin and every copy to the button; a skin
// whose size is below 1 or past kMaxButtonSkinSide, or a width below 1 or past kMaxButtonWidth,
// gives the error picture or nothing, never a huge bitmap. A piece picture whose size is not
// the skin's gives the error picture "Incorrect Image: " + its name.
//
// Locks: one re-entrant lock (ButtonLock) guards the process-wide piece cache, every producer
// list and every skin load and rendering; the provider may run inside an open that a button
// started on the same thread. Piece pictures are opened through the host's opener under it;
// a "Button: " name is never opened under it (that would wait on the accessor's handle lock of
// a picture another thread may be producing).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RoViz/Graphics/oxImage.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"

class TStream;
class TTextProducer;

// Widths past this give no picture (and computed widths are clamped to it).
constexpr int32_t kMaxButtonWidth = 16384;
// Skins wider or higher than this give the error picture.
constexpr int32_t kMaxButtonSkinSide = 1024;

// The nine piece keys of a state section, in the order pieces are kept.
enum TButtonPiece : int32_t {
  kPieceLeftTop, kPieceTop, kPieceRightTop, kPieceRight, kPieceRightBottom,
  kPieceBottom, kPieceLeftBottom, kPieceLeft, kPieceCenter, kPieceCount
};
extern const char* const kButtonPieceKeys[kPieceCount];
extern const char* const kButtonStateSections[3];

struct TButtonKey {
  std::u16string Theme;
  int32_t State = 0, Width = 0, Hue = 0, Saturation = 0, Lightness = 0;
  bool operator==(const TButtonKey&) const = default;
};

std::u16string ButtonCacheKey(const std::u16string& theme, int32_t state, int32_t width, int32_t hue,
                              int32_t saturation, int32_t lightness);
// Reads the fields after the eight-character prefix, split at ":"; an invalid or missing
// number gives 0.
TButtonKey ParseButtonCacheKey(const std::u16string& name);

struct TSkinPiece {
  std::u16string File;
  TRect Rect{};
};

// Opens a skin picture by name (relative to the host's buttons folder); null when none.
using TSkinPictureOpener = TRef<TImage> (*)(void* data, const std::u16string& name);
// Asked while a picture is copied; false asks to stop.
using TButtonContinueTest = bool (*)(void* data);

class TButtonProducer : public TRefObject {
 public:
  TButtonProducer(TSkinPictureOpener opener, void* openerData, TButtonContinueTest test, void* testData,
                  std::u16string cacheScope);

  // Reads "btn.ini" (a null stream loads nothing); true when the skin is loaded. Values that do
  // not read take their defaults.
  bool LoadSkin(TStream* stream, const std::u16string& skinName);
  // The picture of the state at the width, tinted; the error picture "FileOpenError" without a
  // loaded skin or the process-wide cache, another error picture for a bad skin or piece; null
  // when a width outside 1..kMaxButtonWidth is asked or the continue test stops the copy.
  TRef<TImage> GetButtonBitmap(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness);
  // A text picture of the message, named by it.
  TRef<TImage> ErrorImage(const std::u16string& message);

  TSkinPiece Pieces[3 * kPieceCount];
  TColor32 TextColor = 0;  // RGB, as read
  double BtnOffset = 0.0, BtnMinWidth = 0.0;
  uint8_t Filtering = 2;  // 0 nearest, 1 bilinear, 2 default
  int32_t SkinWidth = 0, SkinHeight = 0;
  std::u16string SkinName;
  bool Loaded = false;

 protected:
  void Dispose() override;

 private:
  TRef<TImage> Piece(const std::u16string& file);
  // The picture, tinted; the error picture of a piece of the wrong size.
  TRef<TImage> Render(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness,
                      const std::u16string& name);

  TRef<TTextProducer> text_;
  TSkinPictureOpener opener_;
  void* openerData_;
  TButtonContinueTest test_;
  void* testData_;
  std::u16string cacheScope_;
};

class TButtonProducerHost : public TRefObject {
 public:
  // The scope keeps the pieces of different shows apart in the process-wide cache.
  TButtonProducerHost(TSkinPictureOpener opener, void* openerData, TButtonContinueTest test, void* testData,
                      std::u16string cacheScope);
  // The producer of the skin (compared without case), made and listed on first use.
  TRef<TButtonProducer> GetProducer(const std::u16string& skinName);

 protected:
  void Dispose() override;

 private:
  std::vector<TRef<TButtonProducer>> producers_;
  TSkinPictureOpener opener_;
  void* openerData_;
  TButtonContinueTest test_;
  void* testData_;
  std::u16string cacheScope_;
};

// The lock of the button pictures (see the file comment).
std::recursive_mutex& ButtonLock();
// Pictures held by the process-wide piece cache (tests).
int32_t ButtonCacheCount();

// Start-up: creates the process-wide piece cache; Done empties and frees it.
void InitButtonGenerator2();
void DoneButtonGenerator2();
