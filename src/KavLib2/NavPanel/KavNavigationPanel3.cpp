#include "KavLib2/NavPanel/KavNavigationPanel3.h"

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxStrings.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

TNavPanelFactory gPanelFactory = nullptr;

constexpr char kAssertion[] = "Assertion failure";

// Action kinds of the skin action names a button may carry.
struct TButtonAction {
  std::u16string_view Name;
  uint8_t Kind;
};
constexpr TButtonAction kButtonActions[] = {{u"exit", 1},  {u"backward", 2}, {u"forward", 3}, {u"help", 4},
                                            {u"pause", 5}, {u"print", 6},    {u"home", 7}};
constexpr uint8_t kPlayPauseAction = 5;  // the video bar's play button (index -1)
constexpr uint8_t kCornerAction = 1;     // the video bar's corner button (index -2)

// A screen that answers no resolution counts as the usual 96 pixels per inch.
constexpr int32_t kDefaultDpi = 96;

bool HalfOpenContains(const TRect& r, int32_t x, int32_t y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

int64_t Width(const TRect& r) { return int64_t(r.right) - r.left; }
int64_t Height(const TRect& r) { return int64_t(r.bottom) - r.top; }

// A bar side made from show options: a finite number that rounds to 1 .. kNavMaxPixels, else 0.
int32_t BarSide(double value) {
  if (!std::isfinite(value)) return 0;
  double rounded = std::nearbyint(value);
  if (rounded < 1 || rounded > double(kNavMaxPixels)) return 0;
  return int32_t(rounded);
}

// A point of a part rectangle in the part image's pixels, rounded half to even and held in the
// 32-bit range (a drag may run far outside the part).
int32_t ToImagePixels(int32_t at, int32_t low, int64_t span, int32_t size) {
  double value = std::nearbyint((double(at) - low) / double(span) * size);
  return int32_t(std::clamp(value, double(std::numeric_limits<int32_t>::min()),
                            double(std::numeric_limits<int32_t>::max())));
}

void LogSkin(const std::u16string& fileName, const std::u16string& what) {
  WriteToGlobalLog(u"TNavPanel: the skin \"" + fileName + u"\" " + what);
}

// Rounds half to even into the 32-bit range; not a number counts as 0.
int64_t RoundClamped(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  if (value <= kMin) return int64_t(kMin);
  if (value >= kMax) return int64_t(kMax);
  return int64_t(std::nearbyint(value));
}

int32_t Saturate(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return int32_t(value);
}

// The low edge of a box of the given size on one axis; the high edge is low + size.
void PlaceAxis(float pos, float offset, int32_t areaLow, int32_t areaHigh, int32_t size, int32_t& low,
               int32_t& high) {
  double span = double(areaHigh) - double(areaLow);
  int64_t anchor = RoundClamped((double(pos) / 100.0 + 1.0) * span / 2.0);
  int64_t shift = RoundClamped(double(size) * (double(offset) + 100.0) / 200.0);
  low = Saturate(anchor + areaLow - shift);
  high = Saturate(int64_t(low) + size);
}

}  // namespace

TAnchorPlacement AnchorToPlacement(int32_t code, float margin) {
  const float a = margin - 100.0f, b = 100.0f - margin;
  switch (code) {
    case 0: return {{a, a}, {-100, -100}};
    case 1: return {{0, a}, {0, -100}};
    case 2: return {{b, a}, {100, -100}};
    case 3: return {{b, 0}, {100, 0}};
    case 4: return {{b, b}, {100, 100}};
    case 5: return {{0, b}, {0, 100}};
    case 6: return {{a, b}, {-100, 100}};
    case 7: return {{a, 0}, {-100, 0}};
    default: return {{0, 0}, {0, 0}};
  }
}

TRect PlaceRectByAnchor(const TFloatPoint& anchorPos, const TFloatPoint& anchorOffset, const TRect& area,
                        int32_t width, int32_t height) {
  TRect rect{};
  PlaceAxis(anchorPos.x, anchorOffset.x, area.left, area.right, width, rect.left, rect.right);
  PlaceAxis(anchorPos.y, anchorOffset.y, area.top, area.bottom, height, rect.top, rect.bottom);
  return rect;
}

// ---- TNavPanel ---------------------------------------------------------------------------------

TNavPanel::TNavPanel() = default;

void TNavPanel::Dispose() {
  BarPicture = nullptr;
  CornerPicture = nullptr;
  Bar = nullptr;
  FreeAndNil(ButtonNames);
  Parent::Dispose();
}

void TNavPanel::SetPlacement(const TFloatPoint& anchorPos, const TFloatPoint& anchorOffset, const TRect& area,
                             float viewScale) {
  AnchorPos = anchorPos;
  AnchorOffset = anchorOffset;
  Area = area;
  ViewScale = viewScale;
  Placed = true;
}

void TNavPanel::LoadSkin(const std::u16string& fileName, bool useViewScale, bool cornerAllowed, double volume,
                         double duration) {
  DropBar();
  Duration = duration;
  KAV_ASSERT(FileAccessor != nullptr, kAssertion);
  TRef<TStream> stream = FileAccessor->OpenStream(fileName);
  if (!stream) {
    LogSkin(fileName, u"does not open: no navigation bar");
    return;
  }
  TRef<TIniFile> skin = MakeRef<TIniFile>();
  skin->LoadFromStream(stream.get());
  stream = nullptr;
  VideoStyle = skin->ReadBool(u"Common", u"VideoStyle", false);
  Bar = CreateNavBar(VideoStyle ? u"video" : u"");
  if (!Bar) {
    LogSkin(fileName, u"has no bar maker: no navigation bar");
    return;
  }
  ConnectBar(cornerAllowed);
  // A skin the bar refuses leaves the panel without a bar; the show goes on.
  try {
    SetUpBar(fileName, skin.get(), useViewScale, volume);
  } catch (const EAbort& e) {
    LogSkin(fileName, u"is refused: " + Utf8ToWide(e.Message));
    DropBar();
  } catch (const EOutOfMemory& e) {
    LogSkin(fileName, u"is refused: " + Utf8ToWide(e.Message));
    DropBar();
  } catch (const std::bad_alloc&) {
    LogSkin(fileName, u"is refused: out of memory");
    DropBar();
  }
}

void TNavPanel::ConnectBar(bool cornerAllowed) {
  TCustomNavBar* bar = Bar.get();
  const bool corner = VideoStyle && cornerAllowed;
  bar->OnImageChanged = [this](TCustomNavBar* b, const TRect& r) { BarPictureChanged(b, r); };
  if (corner) bar->OnCornerImageChanged = [this](TCustomNavBar* b, const TRect& r) { CornerPictureChanged(b, r); };
  bar->OnLoadImage = [this](TCustomNavBar* b, const std::u16string& name, TRef<TSysBitmap>& bitmap) {
    LoadSkinImage(b, name, bitmap);
  };
  bar->OnButtonClick = [this](TCustomNavBar* b, int32_t index) { ButtonClicked(b, index); };
  bar->OnQueryDuration = [this](TCustomNavBar*) { return GetDuration(); };
  if (corner) bar->OnQueryCorner = [this] { return OverCorner; };
  if (IsPlaying) bar->OnQueryPlaying = [this](TCustomNavBar*) { return IsPlaying(); };
  if (SeekToTime) bar->OnSeek = [this](TCustomNavBar*, double time) { SeekToTime(time); };
  if (SetVolume) bar->OnVolumeChanged = [this](TCustomNavBar*, double volume) { SetVolume(volume); };
  bar->ShowBackground = ShowBackground;
  bar->Hue = Hue;
}

void TNavPanel::SetUpBar(const std::u16string& fileName, TIniFile* skin, bool useViewScale, double volume) {
  // The skin's pictures are named relative to its folder.
  size_t delimiter = fileName.find_last_of(u"\\/");
  std::u16string folder = delimiter == std::u16string::npos ? std::u16string() : fileName.substr(0, delimiter + 1);
  Bar->ReadSkin(skin, folder);
  Bar->SetBarWidth(int32_t(std::clamp<int64_t>(Width(Area), 0, std::numeric_limits<int32_t>::max())));
  if (useViewScale) {
    Bar->FitToHeight(BarSide(double(Height(Area)) * ViewScale * 0.01));
  } else {
    TPoint dpi{};
    GetScreen()->GetScreenDpi(dpi);
    Bar->SetBarScale(double(dpi.y >= 1 ? dpi.y : kDefaultDpi) / 96.0);
  }
  std::vector<int32_t> buttons;
  const int32_t names = ButtonNames ? ButtonNames->GetCount() : 0;
  for (int32_t i = 0; i < names; ++i) {
    int32_t index = Bar->SkinActions()->IndexOf(ButtonNames->Get(i));
    if (index >= 0) buttons.push_back(index);
  }
  Bar->SetUp(buttons);
  Bar->UpdateTime(0.0);
  Bar->SetVolumeLevel(volume);
}

void TNavPanel::DropBar() {
  Bar = nullptr;
  BarRect = CornerRect = TRect{};
  BarPicture = CornerPicture = nullptr;
  OverCorner = false;
  TRect none{};
  if (BarSpriteId != -1 && OnBarPicture) OnBarPicture(nullptr, BarSpriteId, none);
  if (CornerSpriteId != -1 && OnCornerPicture) OnCornerPicture(nullptr, CornerSpriteId, none);
}

void TNavPanel::UpdateTime(double timeMs) {
  if (Bar) Bar->UpdateTime(timeMs);
}

// ---- pictures ------------------------------------------------------------------------------------

void TNavPanel::BarPictureChanged(TCustomNavBar* bar, const TRect&) {
  if (!OnBarPicture || !Placed) return;
  TSysBitmap* image = bar->BarImage();
  int32_t width = 0, height = 0;
  TFloatPoint pos = AnchorPos, offset = AnchorOffset;
  if (image && image->Width >= 1 && image->Height >= 1) {
    if (VideoStyle) {
      width = image->Width;
      height = image->Height;
      pos = offset = TFloatPoint{0, 100};
    } else {
      height = BarSide(double(Height(Area)) * ViewScale / 100.0);
      if (height > 0) {
        double w = std::nearbyint(double(image->Width) * height / image->Height);
        width = w >= 1 && w <= double(std::numeric_limits<int32_t>::max()) ? int32_t(w) : 0;
      }
    }
  }
  TRect rect{};
  if (width > 0 && height > 0) rect = PlaceRectByAnchor(pos, offset, Area, width, height);
  // A rectangle cut short by the 32-bit range shows nothing rather than a squeezed bar.
  if (width <= 0 || height <= 0 || Width(rect) != width || Height(rect) != height) {
    BarRect = TRect{};
    BarPicture = nullptr;
    if (BarSpriteId != -1) OnBarPicture(nullptr, BarSpriteId, BarRect);
    return;
  }
  BarRect = rect;
  BarPicture = ImageFromBitmap(TRef<TSysBitmap>::Share(image).detach(), true, u"NavBar");
  OnBarPicture(BarPicture.get(), BarSpriteId, BarRect);
}

void TNavPanel::CornerPictureChanged(TCustomNavBar* bar, const TRect& rect) {
  if (!OnCornerPicture || !Placed) return;
  TSysBitmap* image = bar->CornerImage();
  const int64_t w = Width(rect), h = Height(rect);
  const int64_t left = int64_t(Area.right) - w, bottom = int64_t(Area.top) + h;
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  if (!image || image->Width < 1 || image->Height < 1 || w < 1 || h < 1 || left < kMin || bottom > kMax) {
    CornerRect = TRect{};
    CornerPicture = nullptr;
    if (CornerSpriteId != -1) OnCornerPicture(nullptr, CornerSpriteId, CornerRect);
    return;
  }
  CornerRect = TRect{int32_t(left), Area.top, Area.right, int32_t(bottom)};
  CornerPicture = ImageFromBitmap(TRef<TSysBitmap>::Share(image).detach(), true, u"NavBarCorner");
  OnCornerPicture(CornerPicture.get(), CornerSpriteId, CornerRect);
}

void TNavPanel::LoadSkinImage(TCustomNavBar*, const std::u16string& name, TRef<TSysBitmap>& bitmap) {
  KAV_ASSERT(FileAccessor != nullptr, kAssertion);
  TRef<TImage> image = FileAccessor->OpenImage(name);
  // The accessor answers a missing or broken file with its error picture: no skin picture then.
  if (!image || ImageErrorOf(image.get()) != TImageError::None) return;
  auto* level = static_cast<TSysBitmap*>(image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TSysBitmap::Class));
  if (!level) return;
  TRef<TBitmap> copy = level->CreateSimilar();
  bitmap = TRef<TSysBitmap>::Share(static_cast<TSysBitmap*>(copy.get()));
}

// ---- mouse ---------------------------------------------------------------------------------------

bool TNavPanel::HitTest(int32_t x, int32_t y) const {
  if (HalfOpenContains(BarRect, x, y)) return true;
  return VideoStyle && HalfOpenContains(CornerRect, x, y);
}

bool TNavPanel::CornerTest(int32_t y) {
  if (Bar && Bar->OnQueryCorner)
    OverCorner = double(y) < (double(Area.top) + double(Area.bottom)) * 0.5;
  else
    OverCorner = false;
  return OverCorner;
}

void TNavPanel::Route(int32_t kind, int32_t button, uint8_t shift, int32_t x, int32_t y) {
  const bool corner = CornerTest(y);
  if (!Bar) return;
  const TRect& part = corner ? CornerRect : BarRect;
  TSysBitmap* image = corner ? Bar->CornerImage() : Bar->BarImage();
  const int64_t w = Width(part), h = Height(part);
  if (!image || image->Width < 1 || image->Height < 1 || w < 1 || h < 1) return;
  Bar->MouseEvent(button, shift, ToImagePixels(x, part.left, w, image->Width),
                  ToImagePixels(y, part.top, h, image->Height), kind);
}

void TNavPanel::MouseEvent(int32_t kind, int32_t button, uint8_t shift, int32_t x, int32_t y,
                           TKavActionInfo& action) {
  Action = TKavActionInfo{};
  // A press starts only over the panel; moves and the release keep reaching it while pressed.
  if (!HitTest(x, y) && !Inside && (kind == kNavMouseDown || !Pressed)) {
    Inside = false;
    return;
  }
  if (kind != kNavMouseMove && button != kNavLeftButton) {
    Inside = HitTest(x, y);
    return;
  }
  Route(kind, kind == kNavMouseMove ? kNavLeftButton : button, shift, x, y);
  if (kind == kNavMouseDown) Pressed = true;
  if (kind == kNavMouseUp) Pressed = false;
  Inside = HitTest(x, y);
  if (Inside && Action.Kind == 0) Action.Kind = kPanelTakenAction;
  action = Action;
}

void TNavPanel::MouseDown(int32_t button, uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action) {
  MouseEvent(kNavMouseDown, button, shift, x, y, action);
}

void TNavPanel::MouseMove(uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action) {
  MouseEvent(kNavMouseMove, kNavLeftButton, shift, x, y, action);
}

void TNavPanel::MouseUp(int32_t button, uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action) {
  MouseEvent(kNavMouseUp, button, shift, x, y, action);
}

void TNavPanel::ButtonClicked(TCustomNavBar* bar, int32_t index) {
  const std::vector<int32_t>& shown = bar->Buttons();
  if (index >= 0 && size_t(index) < shown.size()) {
    const int32_t action = shown[size_t(index)];
    if (action < 0 || action >= bar->SkinActions()->GetCount()) return;
    const std::u16string name = LowerCase(bar->SkinActions()->Get(action));
    for (const TButtonAction& entry : kButtonActions)
      if (name == entry.Name) {
        Action.Kind = entry.Kind;
        Action.Value = 0;
        break;
      }
  } else if (VideoStyle && index == -1) {
    Action.Kind = kPlayPauseAction;
  } else if (VideoStyle && index == -2) {
    Action.Kind = kCornerAction;
  }
}

void SetNavPanelFactory(TNavPanelFactory factory) { gPanelFactory = factory; }
TNavPanelFactory GetNavPanelFactory() { return gPanelFactory; }
