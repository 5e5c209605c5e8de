/*
 * Builds the overlay drawn above the slides from the show's "main" section: a logo sprite, then a
 * navigation panel whose bar and corner pictures come back through SetBarSprite and
 * SetCornerSprite into the same Sprites array. Each Update advances the dialog scale animation
 * and, for an auto-hiding panel, its fade; both compare millisecond counters through signed
 * differences, so they stay correct when the counter wraps. Whatever changes sets HasOwnContent or
 * HasChildContent, and Draw clears both after drawing dialogs and then sprites. Mouse input goes
 * to the dialogs from top to bottom, then to the panel.
 */
#include "KavLib2/KavViewer/KavThirdSlide3.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KavLib2/KavClasses/oxKavDialog.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavInputMapping.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStrings.h"

namespace {

constexpr char kAssertion[] = "Assertion failure";
// Changes of scale or opacity smaller than this neither update the value nor ask for a redraw.
constexpr float kOpacityEpsilon = 0.001f;
// Button keys read at most ("opt_newnavbutton1" ...): a bar shows no more buttons than that.
constexpr int32_t kMaxNavButtonKeys = 64;

// "opt_logo_pos" 0-8 to anchor codes; other values centre the logo.
constexpr int32_t kLogoAnchors[] = {7, 1, 3, 5, 8, 0, 2, 4, 6};

// The text values of "opt_cp"; the panel's anchor is looked up among them, with the centre as
// fallback.
constexpr std::u16string_view kAnchorNames[] = {u"Left-Top",     u"Top",    u"Right-Top",   u"Right", u"Right-Bottom",
                                                u"Bottom",       u"Left-Bottom", u"Left",  u"Center"};

// Rounds half to even into [0, int32 max]; not a number gives 0.
int32_t RoundSize(double value) {
  // The negated test also catches not a number. Rounding follows the current mode; with the
  // default, 2.5 gives 2 and 3.5 gives 4.
  if (!(value > 0)) return 0;
  if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(std::nearbyint(value));
}

// Animation and fade progress, in percent.
float Clamp100(double value) { return float(std::clamp(value, 0.0, 100.0)); }

void LogLogo(const std::u16string& name, std::u16string_view what) {
  std::u16string line(u"TThirdSlide: the logo \"");
  line.append(name);
  line.append(what);
  WriteToGlobalLog(line);
}

// Adapts CreateOverlay to the factory's signature, returning the overlay as a TKavOverlay.
TRef<TKavOverlay> MakeThirdSlide(const TOverlayParams& params) { return TThirdSlide::CreateOverlay(params); }

}  // namespace

// ---- sprites -----------------------------------------------------------------------------------

void MakeOverlaySprite(TImage* picture, const TImageDrawRecord& parameters, TOverlaySprite& sprite, const TRect& rect) {
  // A new picture must be readied again, so PrepareResources is made to see it as not readied;
  // keeping the same picture keeps its state.
  if (picture != sprite.Picture.get()) sprite.ReadiedFor = nullptr;
  sprite.Picture = TRef<TImage>::Share(picture);
  sprite.Parameters = parameters;
  sprite.Origin = {float(rect.left), float(rect.top)};
  sprite.Pivot = {0, 0};
  TImageParams size = picture ? picture->Store()->ImageParams() : TImageParams{};
  // The sides are subtracted in 64 bits so that extreme rectangles cannot overflow. A rect 200
  // wide over a picture 100 wide gives AxisX.x = 2.
  float width = float(int64_t(rect.right) - rect.left), height = float(int64_t(rect.bottom) - rect.top);
  // A picture without size cannot be stretched: it is drawn with no extent.
  sprite.AxisX = {size.Width > 0 ? width / float(size.Width) : 0.0f, 0};
  sprite.AxisY = {0, size.Height > 0 ? height / float(size.Height) : 0.0f};
}

int32_t LogoAnchorCode(int32_t logoPos) {
  // Position 0 gives code 7, 5 gives 0, and -1 or 9 give the centre.
  return logoPos >= 0 && logoPos < int32_t(std::size(kLogoAnchors)) ? kLogoAnchors[logoPos] : kAnchorCenter;
}

// ---- creation ------------------------------------------------------------------------------------

TThirdSlide::TThirdSlide() = default;

TRef<TThirdSlide> TThirdSlide::CreateOverlay(const TOverlayParams& params) {
  KAV_ASSERT(params.FileAccessor != nullptr, kAssertion);
  TRef<TThirdSlide> overlay = MakeRef<TThirdSlide>();
  overlay->HasOwnContent = 1;
  overlay->HasChildContent = 0;
  // Freed in Dispose.
  overlay->IdleDetector = new TMouseMoveDetector;
  overlay->IdleDetector->AfterConstruction();
  overlay->IsPlaying = params.IsPlaying;
  overlay->SeekToTime = params.SeekToTime;
  overlay->SetVolume = params.SetVolume;
  overlay->FileAccessor = params.FileAccessor;
  overlay->ViewRect = params.ViewRect;
  overlay->OutputSize = params.OutputSize;
  overlay->FillBackground = params.FillBackground;
  // A show without width keeps the logo's own proportions.
  if (params.ViewSize.cx > 0)
    overlay->HorizontalScale = float((double(params.ViewRect.right) - params.ViewRect.left) / params.ViewSize.cx);

  // Without a document or a "main" section, the overlay has neither logo nor panel.
  TIniSection* main = params.Document ? params.Document->FindSection(u"main") : nullptr;
  if (!main) return overlay;
  // The logo is read first, so its sprite comes before any sprite the panel adds and draws beneath
  // them.
  overlay->ReadLogo(params.Document, main);
  if (params.OverlayFlag || params.NoPanel || !params.Document->ReadBool(u"main", u"opt_fcp", false))
    return overlay;
  overlay->ReadPanel(params.Document, main, params.Volume, params.Duration);
  return overlay;
}

void TThirdSlide::ReadLogo(TIniFile* document, TIniSection*) {
  std::u16string name = document->ReadString(u"main", u"opt_logo_fn", u"");
  // A logo needs both a file name and "opt_logo" set. Its size is a percentage of the view height,
  // 10 by default.
  if (name.empty() || !document->ReadBool(u"main", u"opt_logo", false)) return;
  int32_t pos = document->ReadInteger(u"main", u"opt_logo_pos", 0);
  TImageDrawRecord parameters;
  parameters.Opacity = float(document->ReadFloat(u"main", u"opt_logo_opacity", 100));
  float offset = float(document->ReadFloat(u"main", u"opt_logo_offset", 0));
  float size = float(document->ReadFloat(u"main", u"opt_logo_size", 10));
  TAnchorPlacement anchor = AnchorToPlacement(LogoAnchorCode(pos), offset);
  AddLogoSprite(name, parameters, size, anchor.AnchorOffset, anchor.AnchorPos);
}

void TThirdSlide::ReadPanel(TIniFile* document, TIniSection* main, double volume, double duration) {
  std::u16string skin = document->ReadString(u"main", u"opt_nav_inifile", u"");
  bool showBackground = document->ReadBool(u"main", u"opt_nav_showbg", false);
  int32_t hue = document->ReadInteger(u"main", u"opt_nav_hue", 0);
  float viewScale = float(document->ReadFloat(u"main", u"opt_nav_viewscale", 10));
  bool useViewScale = document->ReadBool(u"main", u"opt_nav_usevideoscale", false);
  float offset = float(document->ReadFloat(u"main", u"opt_nav_offset", 0));
  int32_t anchorCode = TIniList::GetEnum(main->Find(u"opt_cp"), kAnchorNames, kAnchorCenter, kAnchorCenter, true);
  // The count comes from the show: only the first kMaxNavButtonKeys keys are read.
  int32_t count = std::min(document->ReadInteger(u"main", u"opt_newnavbuttons_count", 0), kMaxNavButtonKeys);
  TStringList* buttons = new TStringList;
  buttons->AfterConstruction();
  for (int32_t i = 1; i <= count; ++i) {
    std::string key = "opt_newnavbutton" + std::to_string(i);
    // The key is ASCII, so widening each char gives its UTF-16 name.
    buttons->Add(document->ReadString(u"main", std::u16string(key.begin(), key.end()), u""));
  }
  TAnchorPlacement anchor = AnchorToPlacement(anchorCode, offset);

  // An auto-hiding panel starts hidden at opacity 0, with an idle detector to match. The hide
  // interval is given in seconds: 3 becomes 3000 ms.
  AutoHide = Hidden = document->ReadBool(u"main", u"opt_hidenavbar", false);
  IdleDetector->IdleInterval = uint32_t(document->ReadInteger(u"main", u"opt_nav_hideinterval", 0)) * 1000u;
  IdleDetector->SetIdle(true);
  FadeOutMs = document->ReadInteger(u"main", u"opt_nav_hidefadeout", 1000);
  FadeInMs = document->ReadInteger(u"main", u"opt_nav_fadein", 500);
  PanelInWindow = document->ReadBool(u"main", u"opt_nav_wndbottom", true);
  PanelOpacity = AutoHide ? 0.0f : 100.0f;
  bool cornerAllowed = document->ReadBool(u"main", u"opt_nav_videoexit", true);

  // CreateNavPanel
  TNavPanelFactory factory = GetNavPanelFactory();
  // A registered factory can supply another panel class. The reference is detached into the owned
  // raw pointer, which Dispose frees.
  Panel = (factory ? factory() : MakeRef<TNavPanel>()).detach();
  Panel->ButtonNames = buttons;
  Panel->Hue = hue;
  Panel->ShowBackground = showBackground;
  // The panel is placed either in the whole output window or in the view rectangle.
  TRect area = PanelInWindow ? TRect{0, 0, OutputSize.cx, OutputSize.cy} : ViewRect;
  Panel->SetPlacement(anchor.AnchorPos, anchor.AnchorOffset, area, viewScale);
  Panel->IsPlaying = IsPlaying;
  Panel->SeekToTime = SeekToTime;
  Panel->SetVolume = SetVolume;
  // The picture callbacks are set before LoadSkin, which is the last step.
  Panel->OnBarPicture = TPanelPictureMethod::Of<&TThirdSlide::SetBarSprite>(this);
  Panel->OnCornerPicture = TPanelPictureMethod::Of<&TThirdSlide::SetCornerSprite>(this);
  Panel->FileAccessor = FileAccessor;
  Panel->LoadSkin(skin, useViewScale, cornerAllowed, volume, duration);
}

void TThirdSlide::AddLogoSprite(const std::u16string& name, const TImageDrawRecord& parameters, float size,
                                const TFloatPoint& anchorOffset, const TFloatPoint& anchorPos) {
  TRef<TImage> picture;
  try {
    picture = FileAccessor->OpenImage(name);
  } catch (const std::exception&) {
    LogLogo(name, u"\" cannot be opened");
    return;
  }
  TImageParams params = picture ? picture->Store()->ImageParams() : TImageParams{};
  // The error picture stands in for a missing or broken file elsewhere; a logo is left out.
  if (!picture || ImageErrorOf(picture.get()) != TImageError::None || params.Width <= 0 || params.Height <= 0) {
    LogLogo(name, u"\" has no picture");
    return;
  }
  int32_t w = params.Width, h = params.Height;
  double viewHeight = double(ViewRect.bottom) - ViewRect.top;
  double targetHeight = size / 100.0 * viewHeight;
  double targetWidth = double(w) / h * targetHeight;
  // Halves the picture, rounding up, while it is still at least twice the target, and stops at
  // 1×1. For example, a 1000×500 logo at size 10 in a view 600 high has a target of 120×60: it
  // shrinks to 500×250, then 250×125, then 125×63, and stops there.
  while (2 * targetWidth <= w && 2 * targetHeight <= h && (w > 1 || h > 1)) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  LogoPicture = picture;
  if (w != params.Width || h != params.Height) {
    TCommonPixelFormat* argb = FindOrCreatePixelFormat(u"A8R8G8B8");
    // A picture with alpha keeps 32-bit ARGB; any other picture is resized as 24-bit RGB.
    bool alpha = params.PixelFormat == argb;
    TCommonPixelFormat* format = alpha ? argb : FindOrCreatePixelFormat(u"R8G8B8");
    auto* level = static_cast<TSysBitmap*>(picture->Store()->GetMipLevel(0, format, &TSysBitmap::Class));
    TRef<TSysBitmap> resized = CreateSysBitmap(w, h, format);
    if (alpha)
      ResizeBilinear32(level, resized.get());
    else
      ResizeBilinear24(level, resized.get());
    LogoPicture = ImageFromBitmap(resized.detach(), true, name);
  }
  // The rect is placed from the resized picture's proportions.
  TRect rect = PlaceLogo(anchorPos, LogoPicture.get(), size, anchorOffset);
  Sprites.emplace_back();
  MakeOverlaySprite(LogoPicture.get(), parameters, Sprites.back(), rect);
}

TRect TThirdSlide::PlaceLogo(const TFloatPoint& anchorPos, TImage* picture, float size,
                             const TFloatPoint& anchorOffset) {
  TImageParams params = picture->Store()->ImageParams();
  // Continuing the example, height = 600 × 10 / 100 = 60, and width = 60 × 125 / 63 ×
  // HorizontalScale, which is 119 at scale 1.
  int32_t height = RoundSize((double(ViewRect.bottom) - ViewRect.top) * size / 100.0);
  int32_t width = RoundSize(double(height) * params.Width / params.Height * HorizontalScale);
  return PlaceRectByAnchor(anchorPos, anchorOffset, ViewRect, width, height);
}

void TThirdSlide::Dispose() {
  // Dialogs and the panel go before the sprites and the logo, and the idle detector is freed just
  // before the base Dispose.
  Dialogs.clear();
  FreeAndNil(Panel);
  Sprites.clear();
  LogoPicture = nullptr;
  FreeAndNil(IdleDetector);
  Parent::Dispose();
}

// ---- sprites -------------------------------------------------------------------------------------

int32_t TThirdSlide::AddSprite(TImage* picture, const TImageDrawRecord& parameters, const TRect& rect) {
  Sprites.emplace_back();
  MakeOverlaySprite(picture, parameters, Sprites.back(), rect);
  // Sprites are never removed, so this index stays valid for the panel to keep.
  return int32_t(Sprites.size()) - 1;
}

void TThirdSlide::ReplaceSprite(TImage* picture, const TImageDrawRecord& parameters, int32_t index,
                                const TRect& rect) {
  if (index < 0 || index >= int32_t(Sprites.size())) return;
  MakeOverlaySprite(picture, parameters, Sprites[size_t(index)], rect);
}

void TThirdSlide::SetBarSprite(TImage* picture, int32_t& spriteId, const TRect& rect) {
  // An id of -1 asks for a new sprite, and the new index goes back to the panel through spriteId.
  // A replacement keeps the sprite's parameters, so its faded opacity stays. Any other
  // out-of-range id changes no sprite, but it is still stored as BarSprite.
  if (spriteId == -1)
    spriteId = AddSprite(picture, TImageDrawRecord{}, rect);
  else if (spriteId >= 0 && spriteId < int32_t(Sprites.size()))
    ReplaceSprite(picture, Sprites[size_t(spriteId)].Parameters, spriteId, rect);
  HasOwnContent = 1;
  BarSprite = spriteId;
}

void TThirdSlide::SetCornerSprite(TImage* picture, int32_t& spriteId, const TRect& rect) {
  if (spriteId == -1)
    spriteId = AddSprite(picture, TImageDrawRecord{}, rect);
  else if (spriteId >= 0 && spriteId < int32_t(Sprites.size()))
    ReplaceSprite(picture, Sprites[size_t(spriteId)].Parameters, spriteId, rect);
  HasOwnContent = 1;
  CornerSprite = spriteId;
}

// ---- frame ---------------------------------------------------------------------------------------

void TThirdSlide::Update(double timeMs) {
  // Dialogs animate even when there is no panel.
  UpdateDialogAnimation();
  if (!Panel) return;
  Panel->UpdateTime(timeMs);
  if (AutoHide) UpdatePanelFade();
}

void TThirdSlide::PrepareResources(TDeviceDrawer* drawer) {
  // Nothing is readied until the drawer can take textures; the sprites stay unreadied and are
  // tried again on the next call.
  if (!drawer || !drawer->IsReady()) return;
  for (TOverlaySprite& sprite : Sprites) {
    if (!sprite.Picture || sprite.ReadiedFor == drawer) continue;
    drawer->PrepareImage(sprite.Picture.get(), sprite.Parameters);
    sprite.ReadiedFor = drawer;
  }
}

void TThirdSlide::UpdateDialogAnimation() {
  if (AnimatedDialog < 0 || AnimatedDialog >= int32_t(Dialogs.size())) return;
  TKavDialog* dialog = Dialogs[size_t(AnimatedDialog)].get();
  // The animation waits until the dialog has been drawn once, so its start time is taken from the
  // first frame it is visible.
  if (!dialog->Drawn) return;
  // Scale runs from 0 to 100; a closing dialog is removed once it has shrunk below 1.
  if (Closing && dialog->Scale < 1.0f) {
    RemoveDialog(AnimatedDialog);
    return;
  }
  uint32_t now = GetRunTimeMs();
  if (AnimRestart) {
    AnimStart = now;
    AnimEnd = now + kDialogAnimationMs;
    AnimRestart = false;
  }
  float p = 100.0f;
  if (int32_t(now - AnimEnd) < 0)
    p = Clamp100(double(int32_t(now - AnimStart)) / double(AnimEnd - AnimStart) * 100.0);
  float target = Closing ? 100.0f - p : p;
  if (std::fabs(target - dialog->Scale) > kOpacityEpsilon) {
    dialog->SetScale(target);
    HasChildContent = 1;
  }
}

void TThirdSlide::UpdatePanelFade() {
  uint32_t now = GetRunTimeMs();
  float f = 100.0f;
  // f is the current fade's progress, 100 once it has ended.
  if (int32_t(now - FadeEnd) < 0 && int32_t(FadeEnd - FadeStart) > 0)
    f = Clamp100(double(int32_t(now - FadeStart)) / double(FadeEnd - FadeStart) * 100.0);
  if (Panel->Inside) IdleDetector->SetIdle(false);
  bool idle = IdleDetector->IsIdle();
  if (idle != Hidden) {
    Hidden = idle;
    // The new fade starts part of the way in, so opacity goes on without a jump. For example,
    // halfway through a 500 ms fade-in at f = 60, hiding with a 1000 ms fade-out sets FadeEnd to
    // now + 600 and FadeStart to now − 400. Its f is then 40, giving opacity 100 − 40 = 60, the
    // same as before.
    int32_t d = std::max(0, Hidden ? FadeOutMs : FadeInMs);
    FadeEnd = now + uint32_t(std::nearbyint(double(d) * f / 100.0));
    FadeStart = FadeEnd - uint32_t(d);
    // The new opacity is applied from the next call.
    return;
  }
  PanelOpacity = Hidden ? 100.0f - f : f;
  // Only the panel's bar and corner sprites fade; the logo keeps its opacity.
  for (int32_t id : {Panel->BarSpriteId, Panel->CornerSpriteId}) {
    if (id < 0 || id >= int32_t(Sprites.size())) continue;
    float& opacity = Sprites[size_t(id)].Parameters.Opacity;
    if (std::fabs(opacity - PanelOpacity) > kOpacityEpsilon) {
      opacity = PanelOpacity;
      HasChildContent = 1;
    }
  }
}

void TThirdSlide::RunFill(TDeviceDrawer* drawer) {
  if (FillBackground) FillBackground(drawer);
}

void TThirdSlide::Draw(TDeviceDrawer* drawer) {
  // Iterates over a copy, so a change to Dialogs while drawing does not disturb this loop.
  for (const TRef<TKavDialog>& dialog : std::vector<TRef<TKavDialog>>(Dialogs)) {
    drawer->DrawItem(dialog.get());
    // Marks the dialog as drawn, which lets UpdateDialogAnimation start it.
    dialog->Drawn = true;
  }
  // The fill runs right before the panel's first sprite, so that it never covers a panel that
  // lies outside the view; without a drawn panel it runs after every sprite.
  int32_t firstPanelSprite = -1;
  if (BarSprite >= 0) firstPanelSprite = BarSprite;
  if (CornerSprite >= 0 && (firstPanelSprite < 0 || CornerSprite < firstPanelSprite)) firstPanelSprite = CornerSprite;
  bool filled = false;
  for (int32_t i = 0; i < int32_t(Sprites.size()); ++i) {
    const TOverlaySprite& sprite = Sprites[size_t(i)];
    if (!sprite.Picture) continue;
    // A hidden panel sprite that would have been firstPanelSprite is skipped before the fill, so
    // the fill runs at the end instead.
    if (HidePanel && (i == BarSprite || i == CornerSprite)) continue;
    if (i == firstPanelSprite && !filled) {
      RunFill(drawer);
      filled = true;
    }
    drawer->DrawImage(sprite.Picture.get(), TPoint3D{sprite.Origin.x, sprite.Origin.y, 0}, sprite.Pivot,
                      TVector3{sprite.AxisX.x, sprite.AxisX.y, 0}, TVector3{sprite.AxisY.x, sprite.AxisY.y, 0},
                      sprite.Parameters);
  }
  if (!Panel || HidePanel) RunFill(drawer);
  // Draw has shown everything, so both redraw flags are cleared.
  HasOwnContent = 0;
  HasChildContent = 0;
}

// ---- mouse -------------------------------------------------------------------------------------

void TThirdSlide::ProcessMouse(uint8_t held, int32_t x, int32_t y, int32_t button, int32_t phase,
                               TKavActionInfo& action, TKavObject*& hit, bool& taken) {
  action = TKavActionInfo{};
  hit = nullptr;
  TKavActionInfo panelAction;
  // Dialogs are tried from the top; the first hit stops the search. Any visited dialog with
  // content asks for a redraw.
  for (int32_t i = int32_t(Dialogs.size()) - 1; i >= 0; --i) {
    TKavDialog* dialog = Dialogs[size_t(i)].get();
    hit = ::ProcessMouse(dialog, held, float(x), float(y), true, phase, button, action);
    if (!HasChildContent) HasChildContent = dialog->HasContent() ? 1 : 0;
    if (hit) break;
  }
  // The detector sees every pointer event, whatever its phase.
  IdleDetector->Moved(x, y);
  if (Panel) {
    switch (phase) {
      // Phases 0 to 2 are move, down and up; phase 3 reaches no panel handler.
      case 0: Panel->MouseMove(held, x, y, panelAction); break;
      case 1: Panel->MouseDown(button, held, x, y, panelAction); break;
      case 2: Panel->MouseUp(button, held, x, y, panelAction); break;
      case 3: break;
      default: AssertionFailed(kAssertion, __FILE__, __LINE__);
    }
  } else if (phase < 0 || phase > 3) {
    AssertionFailed(kAssertion, __FILE__, __LINE__);
  }
  // A panel action takes precedence over a dialog hit.
  if (panelAction.Kind != 0) {
    action = panelAction;
    hit = nullptr;
  }
  taken = hit != nullptr || (Panel && Panel->Inside) || panelAction.Kind != 0;
}

int32_t TThirdSlide::PanelHitState() {
  if (!Panel) return 0;
  // 0 means no panel or an idle one, 1 a shown panel, and 2 the pointer inside it.
  if (Panel->Inside) return 2;
  return IdleDetector->IsIdle() ? 0 : 1;
}

// ---- dialogs -------------------------------------------------------------------------------------

bool TThirdSlide::HasPausingDialog() {
  return std::any_of(Dialogs.begin(), Dialogs.end(), [](const TRef<TKavDialog>& d) { return d->DialogPause; });
}

void TThirdSlide::OpenDialog(TRef<TKavDialog> dialog) {
  if (!dialog || Closing) return;  // dropped: the reference goes with the argument
  int32_t index = 0;
  // Opening a dialog whose name is already open closes that dialog instead, so the same call
  // toggles it.
  if (FindDialog(dialog->Name, index)) {
    CloseDialog(index);
    return;
  }
  Dialogs.push_back(std::move(dialog));
  HasOwnContent = 1;
  AnimRestart = true;
  AnimatedDialog = int32_t(Dialogs.size()) - 1;
}

void TThirdSlide::CloseDialog(int32_t index) {
  // Only one dialog closes at a time; RemoveDialog clears Closing again.
  if (Closing) return;
  Closing = true;
  AnimRestart = true;
  // An index out of range closes the top dialog.
  AnimatedDialog = index >= 0 && index < int32_t(Dialogs.size()) ? index : int32_t(Dialogs.size()) - 1;
}

void TThirdSlide::RemoveDialog(int32_t index) {
  if (index == -1) index = int32_t(Dialogs.size()) - 1;
  KAV_ASSERT(index >= 0 && index < int32_t(Dialogs.size()), kAssertion);
  // The dialog is moved out before erasing, so it is released only when this function returns.
  TRef<TKavDialog> removed = std::move(Dialogs[size_t(index)]);
  Dialogs.erase(Dialogs.begin() + index);
  HasOwnContent = 1;
  Closing = false;
}

TKavDialog* TThirdSlide::TopDialog() { return Dialogs.empty() ? nullptr : Dialogs.back().get(); }

TKavDialog* TThirdSlide::FindDialog(const std::u16string& name, int32_t& index) {
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i]->Name == name) {
      index = int32_t(i);
      return Dialogs[i].get();
    }
  // A miss also sets index to 0.
  index = 0;
  return nullptr;
}

void TThirdSlide::ClosePausingDialogs() {
  bool kept = false;
  // Keeps the topmost pausing dialog and removes the others at once. Going downward, each removal
  // leaves the lower indices valid. For example, with [P1, A, P2], P1 is removed, leaving [A, P2];
  // then P2 closes with its animation.
  for (int32_t i = int32_t(Dialogs.size()) - 1; i >= 0; --i) {
    if (!Dialogs[size_t(i)]->DialogPause) continue;
    if (!kept)
      kept = true;
    else
      RemoveDialog(i);
  }
  for (int32_t i = 0; i < int32_t(Dialogs.size()); ++i)
    if (Dialogs[size_t(i)]->DialogPause) {
      CloseDialog(i);
      break;
    }
}

// ---- factory -------------------------------------------------------------------------------------

void InitThirdSlide() { SetOverlayFactory(&MakeThirdSlide); }
// Clears the factory that InitThirdSlide installed.
void DoneThirdSlide() { SetOverlayFactory(nullptr); }
