// Navigation bars: TCustomNavBar, the base the navigation panel talks to, and TNavBar, a bar of
// buttons drawn from an ini skin (a grid of tiled cells plus a row of buttons in one cell).
//
// The panel fills the callbacks, calls ReadSkin, sizes the bar, calls SetUp with the buttons to
// show, then feeds it mouse events in bar pixels and polls it with the show time. The bar image
// is the bar's picture and its hit area; OnImageChanged tells which part of it changed.
//
// Skin (keys without case):
//   [Common]          RecommendedScale (8.0), ColsCount, RowsCount (0)
//   [CellWithObjects] LeftOffset TopOffset RightOffset BottomOffset (0), Cell "col,row"
//   [Cell(c:r)]       TextureType, Bounds "x,y,w,h", flnm_Texture
//   [Objects]         Count
//   [Object<n>]       ShiftPressed, GrayNormal, GrayDisabled, Left, Top, Space
//   [Action-<name>]   ActionType (home 1 .. exit 7, else 0), Action,
//                     BtnTexture<State>Bounds, flnm_BtnTexture<State>[Play],
//                     BgTexture<State>Bounds, flnm_BgTexture<State>; State Normal, Hover,
//                     Pressed, Disabled
// Value lists split at "," outside double quotes, each value trimmed.
//
// Refusals (assertion failures, EAbort, that leave the bar without a usable skin):
//   "Incorrect number of parameters in field \"Cell\""
//   "Incorrect number of parameters in field \"Bounds\" in [Cell(c:r)]"
//   "Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But KAV
//    found only N values."
//   "Value out of range in field \"<key>\"": a skin number past the limits below.
// Limits (skins come from the show): counts at most kNavMaxGrid columns and rows and
// kNavMaxObjects objects (counts below 1 count as 0); every pixel value, and every size and
// position made from them, at most kNavMaxPixels by magnitude, checked in 64 bits. An empty
// object bounds value is an empty texture, not a refusal. Cut-outs are clipped to their
// picture; a missing picture, an empty file name or a cut-out below 1 px is an empty texture.
// A bar whose grid has no cell or whose size is below 1 px draws nothing.
//
// Threads: everything runs on the thread of the window that owns the panel.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/oxGeometry.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStrings.h"

constexpr int32_t kNavMaxGrid = 64;
constexpr int32_t kNavMaxObjects = 64;
constexpr int64_t kNavMaxPixels = 8192;

// Mouse event kinds and the left button.
constexpr int32_t kNavMouseMove = 0;
constexpr int32_t kNavMouseDown = 1;
constexpr int32_t kNavMouseUp = 2;
constexpr int32_t kNavLeftButton = 1;
// Shift flag: a mouse button is held.
constexpr uint32_t kNavShiftButtonHeld = 16;

// Skin value helpers shared by the bars.
// The values of a list split at "," outside double quotes, each trimmed; none for an empty text.
std::vector<std::u16string> SplitSkinValues(const std::u16string& text);
// A decimal integer (64 bits, saturated); 0 for text that is not one.
int64_t SkinNumber(const std::u16string& value);
// The value when its magnitude is at most limit, else the refusal for the key.
int32_t CheckSkinValue(int64_t value, int64_t limit, const std::u16string& key);
// The key's integer in the section (default 0), checked against kNavMaxPixels.
int32_t ReadSkinPixels(TIniSection* section, const std::u16string& key);
// A count: below 1 is 0, above limit refused.
int32_t ReadSkinCount(TIniSection* section, const std::u16string& key, int32_t limit);
[[noreturn]] void RefuseSkinValue(const std::u16string& key);

class TCustomNavBar : public TRefObject {
 public:
  using TImageChangedEvent = std::function<void(TCustomNavBar* bar, const TRect& rect)>;
  using TButtonClickEvent = std::function<void(TCustomNavBar* bar, int32_t index)>;
  using TQueryPlayingEvent = std::function<bool(TCustomNavBar* sender)>;
  // Loads a skin picture; the bar owns what it hands back (none when the file is missing).
  using TLoadImageEvent = std::function<void(TCustomNavBar* bar, const std::u16string& path, TRef<TSysBitmap>& bitmap)>;
  using TQueryDurationEvent = std::function<double(TCustomNavBar* bar)>;
  using TSeekEvent = std::function<void(TCustomNavBar* bar, double time)>;
  using TVolumeChangedEvent = std::function<void(TCustomNavBar* bar, double volume)>;
  using TQueryCornerEvent = std::function<bool()>;

  TCustomNavBar();

  // Slots 2-9 (Dispose is slot 1).
  virtual void ReadSkin(TIniFile* ini, const std::u16string& folder) = 0;
  // Keeps the buttons to show (indexes into SkinActions); the bars then build their parts.
  virtual void SetUp(std::span<const int32_t> buttons);
  virtual void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) = 0;
  virtual void UpdateTime(double time) = 0;
  virtual void SetVolumeLevel(double volume);
  virtual void SetBarWidth(int32_t width);
  // Both answer the track's end x (the skinned bar answers 0).
  virtual int32_t FitToHeight(int32_t height);
  virtual int32_t SetBarScale(double scale);

  // Names of the button indexes; compared without case, spelled as the skin spells them.
  TStringList* SkinActions() const { return skinActions_.get(); }
  const std::vector<int32_t>& Buttons() const { return buttons_; }
  // The bar's picture (null until first drawn) and the video bar's corner picture.
  TSysBitmap* BarImage() const { return barImage_.get(); }
  TSysBitmap* CornerImage() const { return cornerImage_.get(); }
  float RecommendedScale = 8.0f;

  TImageChangedEvent OnImageChanged;
  TImageChangedEvent OnCornerImageChanged;
  TButtonClickEvent OnButtonClick;
  TQueryPlayingEvent OnQueryPlaying;
  TLoadImageEvent OnLoadImage;
  TQueryDurationEvent OnQueryDuration;
  TSeekEvent OnSeek;
  TVolumeChangedEvent OnVolumeChanged;
  TQueryCornerEvent OnQueryCorner;
  bool ShowBackground = true;  // skinned bar: draw the cells
  int32_t Hue = 0;             // skinned bar: hue shift in degrees of everything drawn

 protected:
  void Dispose() override;
  // The picture at path through OnLoadImage (asserted), as a 32-bit system bitmap or none.
  TRef<TSysBitmap> LoadImage(const std::u16string& path);

  TRef<TStringList> skinActions_;
  std::vector<int32_t> buttons_;
  TRef<TSysBitmap> barImage_;
  TRef<TSysBitmap> cornerImage_;
};

// ---- the skinned bar ------------------------------------------------------------------------

enum TNavConversion : uint8_t { kNavPlain = 0, kNavGrey = 1, kNavDisabled = 2 };

// A picture of the cache (not owned) and the part to draw from.
struct TNavTexture {
  TSysBitmap* Bitmap = nullptr;
  TRect Bounds;
};

struct TNavCell {
  TNavTexture Texture;
  bool Repeat = false;  // kept; tiling ignores it
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

// The grid, row after row: cell (c, r), 1-based, is entry (r - 1) x cols + (c - 1).
class TNavCells {
 public:
  void Reset(int32_t cols, int32_t rows);
  // None outside 1..cols, 1..rows.
  TNavCell* Cell(int32_t column, int32_t row);

 private:
  int32_t cols_ = 0, rows_ = 0;
  std::vector<TNavCell> cells_;
};

constexpr uint8_t kNavStateNormal = 0;
constexpr uint8_t kNavStateHover = 1;
constexpr uint8_t kNavStatePressed = 2;
constexpr uint8_t kNavStateDisabled = 3;

struct TNavObject {
  uint8_t ActionCode = 0;
  std::u16string ActionText;
  uint8_t State = kNavStateNormal;
  TNavTexture Button[4];      // by state
  TNavTexture Background[4];  // by state
  TNavTexture Play[4];        // by state; used while the show does not play
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Space = 0, ShiftPressed = 0;
  bool GrayNormal = false, GrayDisabled = false, HasPlayTextures = false;

  TRect Rect() const { return TRect{Left, Top, Left + Width, Top + Height}; }
  bool Contains(int32_t x, int32_t y) const { return Left <= x && x < Left + Width && Top <= y && y < Top + Height; }
};

using TNavObjects = std::vector<TNavObject>;

// One skin picture and its converted cut-outs, made on first use.
class TBmpCacheItem : public TRefObject {
 public:
  struct TCutOut {
    TRect Bounds;
    TNavConversion Conversion;
    TRef<TSysBitmap> Bitmap;
  };
  TRef<TSysBitmap> Source;
  std::vector<TCutOut> CutOuts;
};

// Skin pictures by lower-cased file name, each loaded once.
class TBmpCache {
 public:
  TBmpCache();
  ~TBmpCache();
  TBmpCache(const TBmpCache&) = delete;
  TBmpCache& operator=(const TBmpCache&) = delete;

  // The item of the file, made (and its picture loaded through load) on first use.
  TBmpCacheItem* Find(const std::u16string& name, const std::function<TRef<TSysBitmap>()>& load);
  void Clear();
  int32_t Count() { return list_->GetCount(); }

 private:
  TRef<TStringList> list_;
};

class TNavBar : public TCustomNavBar {
 public:
  TNavBar();

  void ReadSkin(TIniFile* ini, const std::u16string& folder) override;
  void SetUp(std::span<const int32_t> buttons) override;
  void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) override;
  // Polls the play state; the time is not used.
  void UpdateTime(double time) override;

  int32_t NaturalWidth() const { return naturalWidth_; }
  int32_t NaturalHeight() const { return naturalHeight_; }
  int32_t ColsCount() const { return cols_; }
  int32_t RowsCount() const { return rows_; }
  TNavCells& Cells() { return cells_; }
  const TNavObjects& Objects() const { return objects_; }
  TBmpCache& Cache() { return cache_; }
  bool Loaded() const { return loaded_; }
  const TRect& DirtyRect() const { return dirty_; }
  // 1..7 for the known action names (without case), else 0.
  static uint8_t ActionCodeOf(const std::u16string& name);

 protected:
  void Dispose() override;

 private:
  void Reset();
  TNavTexture Texture(const std::u16string& file, const TRect& bounds, TNavConversion conversion);
  void Layout();
  void Invalidate(const TRect& rect);
  void SetState(TNavObject& object, uint8_t state);
  void Redraw();
  void DrawObject(TNavObject& object);
  bool Inside(int32_t x, int32_t y) const;
  void MoveRule(uint32_t shift, int32_t x, int32_t y);

  TRef<TIniFile> ini_;
  std::u16string folder_;
  int32_t naturalWidth_ = 0, naturalHeight_ = 0;
  int32_t cols_ = 0, rows_ = 0;
  TNavCells cells_;
  TNavObjects objects_;
  int32_t offsets_[4] = {0, 0, 0, 0};  // left, top, right, bottom
  int32_t objectColumn_ = 0, objectRow_ = 0;
  TBmpCache cache_;
  TRect dirty_;
  bool lastPlaying_ = true;
  bool firstPoll_ = true;
  int32_t pressedIndex_ = -1;
  bool pressing_ = false;
  bool loaded_ = false;
  bool inside_ = false;
  TRef<TStringList> knownActions_;
};

// ---- the bar factory ------------------------------------------------------------------------

// Makes the bar for a skin's style name; none when it makes nothing.
using TNavBarFactory = TRef<TCustomNavBar> (*)(const std::u16string& name);
// The factory in force (none until start-up installs one).
TNavBarFactory NavBarFactory();
// Installs a factory; answers the one it replaces.
TNavBarFactory SetNavBarFactory(TNavBarFactory factory);
// A bar through the factory in force; none without one.
TRef<TCustomNavBar> CreateNavBar(const std::u16string& name);
// Start-up: installs the factory that makes a TNavBar whatever the name.
void InstallNavBarFactory();
// Undoes InstallNavBarFactory at its last count (later calls of Install only count).
void DoneNavBarFactory();
