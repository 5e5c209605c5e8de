/*
 * Implements a skinned video control bar. It reads sizes, spacings and bitmaps from an ini skin
 * and turns them into a scaled horizontal layout. It renders the play button, list buttons, time
 * track with knob, time text, sound button and volume slider into one cached bitmap. ReadSkin
 * comes first, then Fit, FitToHeight or SetBarScale picks a scale and may collapse the bar, and
 * SetUp sizes the button states and draws everything. UpdateTime, SetVolumeLevel and the
 * Press/Move/Release mouse handlers redraw only the parts named in the mask they pass to Draw. A
 * factory wrapper at the end makes "video" bars and hands every other name to the factory that was
 * installed before it.
 */
#include "KavLib2/NavPanel/VideoNavBar.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/VectorGraphics/oxTextProducer2.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxTextUtils.h"

namespace {

// Digit glyphs use their own value as index, so '7' maps to glyph 7; GlyphText must keep this
// order for DrawTime's character mapping.
constexpr int32_t kGlyphColon = 10;
constexpr int32_t kGlyphSlash = 11;
constexpr int32_t kGlyphCount = 12;
// Each button strip bitmap is cut into this many cells of BtnSize width, with cell k starting at x
// = k * bw.
constexpr int32_t kStripImages = 7;
constexpr int32_t kImagePlayPaused = 0;
constexpr int32_t kImagePlayPlaying = 1;
constexpr int32_t kImageSoundOn = 2;
constexpr int32_t kImageMuted = 3;
constexpr int32_t kImageList = 4;
constexpr int32_t kImageCorner = 6;
// The track keeps more than this many pixels beside the knob, or the scale is halved.
constexpr int32_t kTrackRoom = 100;

// Order must match the enum below, since ReadSkin stores kSpaceKeys[i] into spaces_[i].
const char16_t* const kSpaceKeys[6] = {u"LeftSpace", u"ButtonsTrackSpace", u"TrackDigitsSpace",
                                       u"DigitsSoundBtnSpace", u"SoundBtnTrackSpace", u"RightSpace"};

enum { kLeftSpace, kButtonsTrackSpace, kTrackDigitsSpace, kDigitsSoundBtnSpace, kSoundBtnTrackSpace, kRightSpace };

// A missing section or key reads as an empty string.
std::u16string ValueOf(TIniSection* section, const std::u16string& key) {
  return TIniList::ReadString(section, key, u"");
}

// "w,h": missing or extra values read as 0 for the missing ones; each checked.
void ReadPair(TIniSection* section, const std::u16string& key, int32_t out[2]) {
  // For example "24" gives {24, 0}, and "24,16,8" ignores the 8.
  const std::vector<std::u16string> values = SplitSkinValues(ValueOf(section, key));
  for (size_t i = 0; i < 2; ++i)
    out[i] = i < values.size() ? CheckSkinValue(SkinNumber(values[i]), kNavMaxPixels, key) : 0;
}

// The name passed in is the one reported when the value is refused.
int32_t Checked(int64_t value, const char16_t* what) { return CheckSkinValue(value, kNavMaxPixels, what); }

const char16_t* GlyphText(int32_t index) {
  static const char16_t* const texts[kGlyphCount] = {u"0", u"1", u"2", u"3", u"4", u"5",
                                                     u"6", u"7", u"8", u"9", u":", u" / "};
  KAV_ASSERT(index >= 0 && index < kGlyphCount, "VideoNavBar: no glyph " + std::to_string(index));
  return texts[index];
}

// Seconds split into two-digit fields; hours modulo 100.
void AppendClock(std::u16string& text, int64_t seconds, bool hours) {
  seconds = std::max<int64_t>(0, seconds);
  auto two = [&](int64_t value) {
    text.push_back(char16_t(u'0' + value / 10 % 10));
    text.push_back(char16_t(u'0' + value % 10));
  };
  if (hours) {
    two(seconds / 3600 % 100);
    text.push_back(u':');
  }
  two(seconds / 60 % 60);
  text.push_back(u':');
  two(seconds % 60);
}

// Whole seconds of a time in ms, 0 for what is not a finite non-negative number.
int64_t WholeSeconds(double ms) {
  // For example 61999.9 ms gives 61. The 9e15 cap keeps the cast inside the int64 range.
  if (!std::isfinite(ms) || ms <= 0) return 0;
  return int64_t(std::min(ms * 0.001, 9.0e15));
}

}  // namespace

TVideoNavBar::TVideoNavBar() { RecommendedScale = 10.0f; }

void TVideoNavBar::Dispose() {
  ResetSkin();
  TCustomNavBar::Dispose();
}

// Clears glyphsTried_ and trackCacheMade_, so the next draw rebuilds glyphs, track cache and time
// text for the new skin.
void TVideoNavBar::ResetSkin() {
  ini_.reset();
  for (TNinePatch* patch : {&background_, &trackLine_, &knob_}) ClearNinePatch(*patch);
  for (auto& strip : strips_)
    for (TNinePatch& patch : strip) ClearNinePatch(patch);
  barImage_.reset();
  cornerImage_.reset();
  backgroundCache_.reset();
  trackCache_.reset();
  trackCacheMade_ = false;
  glyphs_.clear();
  glyphsTried_ = false;
  shownSeconds_ = -1;
  // ReadSkin adds its two actions to this list again after clearing it.
  if (skinActions_) skinActions_->Clear();
}

// Reads the sections Common, Pixel positions, Trackbar and Buttons. A null ini leaves every size
// zero and every patch cleared, but the two actions are still registered.
void TVideoNavBar::ReadSkin(TIniFile* ini, const std::u16string& folder) {
  ResetSkin();
  // A new skin gets a fresh chance to fit, even if the previous one collapsed.
  collapsed_ = false;
  // A skin at the show's root has no folder: its file names stand alone.
  KAV_ASSERT(folder.empty() || folder.back() == u'\\' || folder.back() == u'/', "Path delimiter nof found!");
  KAV_ASSERT(OnLoadImage, "OnLoadImage not Assigned");
  ini_ = TRef<TIniFile>::Share(ini);
  folder_ = folder;
  skinActions_->Add(u"backward");
  skinActions_->Add(u"forward");
  if (!ini) return;
  TIniSection* common = ini->FindSection(u"Common");
  TIniSection* pixels = ini->FindSection(u"Pixel positions");
  // A missing DefaultScale reads as 10, and a non-finite value falls back to 10.
  const double scale = TIniItem::GetFloat(common ? common->Find(u"DefaultScale") : nullptr, 10.0);
  RecommendedScale = std::isfinite(scale) ? float(scale) : 10.0f;
  ReadPair(pixels, u"BarSize", barSize_);
  ReadPair(pixels, u"BtnSize", btnSize_);
  ReadPair(pixels, u"DigitSize", digitSize_);
  trackHeight_ = ReadSkinPixels(pixels, u"TrackHeight");
  volumeLength_ = ReadSkinPixels(pixels, u"VolumeControlLength");
  for (int i = 0; i < 6; ++i) spaces_[i] = ReadSkinPixels(pixels, kSpaceKeys[i]);
  // Index 0 and 1 are the track line's side borders, 2 and 3 the background's. They are used as
  // nine-patch left/right insets with zero top/bottom, so these images stretch only horizontally.
  edges_[0] = ReadSkinPixels(common, u"TrackLineLeft");
  edges_[1] = ReadSkinPixels(common, u"TrackLineRight");
  edges_[2] = ReadSkinPixels(common, u"BgLeft");
  edges_[3] = ReadSkinPixels(common, u"BgRight");

  // File names are relative to folder_; an empty value loads nothing and leaves the patch cleared.
  auto load = [&](TIniSection* section, const std::u16string& key) -> TRef<TSysBitmap> {
    const std::u16string file = ValueOf(section, key);
    if (file.empty()) return {};
    return LoadImage(folder_ + file);
  };
  // Each file is released once its patches are made: the patches keep copies.
  if (TRef<TSysBitmap> back = load(common, u"flnm_back")) SetNinePatch(background_, back.get(), edges_[2], 0, edges_[3], 0);
  TIniSection* trackbar = ini->FindSection(u"Trackbar");
  if (TRef<TSysBitmap> line = load(trackbar, u"flnm_Line"))
    SetNinePatch(trackLine_, line.get(), edges_[0], 0, edges_[1], 0);
  // A skin without a knob image gets a zero knob size, so the layout reserves no knob width.
  knobSize_[0] = knobSize_[1] = 0;
  if (TRef<TSysBitmap> knob = load(trackbar, u"flnm_Polzun")) {
    SetNinePatch(knob_, knob.get(), 0, 0, 0, 0);
    knobSize_[0] = Checked(knob->Width, u"flnm_Polzun");
    knobSize_[1] = Checked(knob->Height, u"flnm_Polzun");
  }
  TIniSection* buttons = ini->FindSection(u"Buttons");
  const char16_t* stripKeys[3] = {u"flnm_Normal", u"flnm_Hover", u"flnm_Click"};
  for (int s = 0; s < 3; ++s) {
    TRef<TSysBitmap> strip = load(buttons, stripKeys[s]);
    if (!strip) continue;
    for (int32_t k = 0; k < kStripImages; ++k) {
      // With BtnSize 32,24, cell 4 is (128,0,160,24). Empty cells are skipped and their patches
      // stay cleared.
      const TRect rect{k * btnSize_[0], 0, (k + 1) * btnSize_[0], btnSize_[1]};
      if (rect.right > rect.left && rect.bottom > rect.top) SetNinePatch(strips_[size_t(s)][size_t(k)], strip.get(), rect, 0, 0, 0, 0);
    }
  }
}

// ---- sizes, layout, fitting ---------------------------------------------------------------------

int32_t TVideoNavBar::Scaled(int32_t value) const {
  // Rounds to nearest with the default rounding mode, e.g. 24 * 1.5 = 36, and 5 * 0.5 = 2.5
  // becomes 2.
  const double scaled = std::nearbyint(double(value) * scale_);
  // Checked before the cast: a huge scale gives inf.
  if (!(std::fabs(scaled) <= double(kNavMaxPixels))) RefuseSkinValue(u"scale");
  return int32_t(scaled);
}

// Only the skin sizes are scaled; the spaces and the width are used as read. T0 is built from the
// left: LeftSpace, play button, list buttons, ButtonsTrackSpace. V1, V0, Sound, D1 and T1 are
// built from the right. Example: W 400, bw 20, two buttons, all spaces 4 except ButtonsTrackSpace
// 6, vl 60, dw 8, no hours. This gives T0 70, V1 396, V0 336, D1 308, Sound 312 and T1 212.
void TVideoNavBar::ComputeLayout() {
  TVideoLayout l;
  l.W = Checked(layout_.W, u"width");
  l.H = Scaled(barSize_[1]);
  l.bw = Scaled(btnSize_[0]);
  l.bh = Scaled(btnSize_[1]);
  l.dw = Scaled(digitSize_[0]);
  l.dh = Scaled(digitSize_[1]);
  l.kw = Scaled(knobSize_[0]);
  l.kh = Scaled(knobSize_[1]);
  l.th = Scaled(trackHeight_);
  l.vl = Scaled(volumeLength_);
  // n + 1 counts the play button together with the list buttons.
  const int64_t n = int64_t(buttons_.size());
  l.T0 = Checked(spaces_[kLeftSpace] + (n + 1) * l.bw + spaces_[kButtonsTrackSpace], u"ButtonsTrackSpace");
  l.V1 = Checked(int64_t(l.W) - spaces_[kRightSpace], u"RightSpace");
  l.V0 = Checked(int64_t(l.V1) - l.vl, u"VolumeControlLength");
  l.D1 = Checked(int64_t(l.V0) - spaces_[kSoundBtnTrackSpace] - l.bw - spaces_[kDigitsSoundBtnSpace],
                 u"DigitsSoundBtnSpace");
  l.Sound = Checked(int64_t(l.D1) + spaces_[kDigitsSoundBtnSpace], u"DigitsSoundBtnSpace");
  // Reserves 18 digit widths when hours are shown and 12 otherwise.
  l.T1 = Checked(int64_t(l.D1) - int64_t(l.dw) * (showHours_ ? 18 : 12), u"DigitSize");
  // Assigned last, so a check that throws leaves layout_ as it was.
  layout_ = l;
}

// Returns T1, the track's right end. Each halving shrinks the scaled parts while W and the spaces
// stay fixed, so the track gains room. Example: kw 16, T0 70, T1 160 gives 86 + 100 >= 160, so the
// scale is halved.
int32_t TVideoNavBar::Fit() {
  // A scale that is not a finite positive number makes no bar.
  if (!std::isfinite(scale_) || scale_ <= 0) {
    collapsed_ = true;
    // Returns the previous layout's T1 unchanged.
    return layout_.T1;
  }
  try {
    ComputeLayout();
  } catch (...) {
    collapsed_ = true;
    throw;
  }
  // Collapsed when even the knob alone does not fit between T0 and T1.
  collapsed_ = int64_t(layout_.kw) + layout_.T0 >= layout_.T1;
  while (!collapsed_ && int64_t(layout_.kw) + layout_.T0 + kTrackRoom >= layout_.T1) {
    const TVideoLayout before = layout_;
    scale_ *= 0.5;
    ComputeLayout();
    const TVideoLayout& a = layout_;
    // Every scaled size is unchanged, so rounding has reached a fixed point, e.g. all sizes zero.
    if (a.H == before.H && a.bw == before.bw && a.bh == before.bh && a.dw == before.dw && a.dh == before.dh &&
        a.kw == before.kw && a.kh == before.kh && a.th == before.th && a.vl == before.vl) {
      collapsed_ = true;  // halving changes nothing any more: no scale gives the track room
      break;
    }
    if (int64_t(a.kw) + a.T0 >= a.T1) collapsed_ = true;
  }
  return layout_.T1;
}

// Takes effect on the next Fit, FitToHeight or SetBarScale.
void TVideoNavBar::SetBarWidth(int32_t width) { layout_.W = width; }

int32_t TVideoNavBar::FitToHeight(int32_t height) {
  if (barSize_[1] == 0) {
    collapsed_ = true;  // no height to scale from
    return layout_.T1;
  }
  // For example a skin height of 24 drawn 36 high gives scale 1.5.
  scale_ = double(height) / double(barSize_[1]);
  return Fit();
}

int32_t TVideoNavBar::SetBarScale(double scale) {
  scale_ = scale;
  return Fit();
}

// ---- knobs and text ----------------------------------------------------------------------------

double TVideoNavBar::WrappedTime() const {
  // Whole durations are removed only from positive times. For example time 150000 with duration
  // 60000 gives 30000; negative times pass through unchanged.
  double t = time_;
  if (!std::isfinite(t) || !std::isfinite(duration_) || std::fabs(duration_) < 1e-6) return t;
  const double turns = std::trunc(t / duration_);
  if (turns > 0) t -= duration_ * turns;
  return t;
}

int32_t TVideoNavBar::TimeKnobCentre() const {
  const TVideoLayout& l = layout_;
  // The knob centre moves from T0 + kw/2 to T1 - kw/2. Example: T0 70, T1 212, kw 16 gives start
  // 78 and span 126; time 30000 of 60000 gives offset 63, so the centre is at 141.
  const int32_t start = l.T0 + l.kw / 2;
  const double t = WrappedTime();
  if (!std::isfinite(t) || !std::isfinite(duration_) || std::fabs(duration_) < 1e-6 || t < 0) return start;
  const int64_t span = std::max<int64_t>(0, int64_t(l.T1) - l.T0 - l.kw);
  const double offset = std::trunc(t * double(span) / duration_);
  return int32_t(start + std::clamp<double>(offset, 0, double(span)));
}

int32_t TVideoNavBar::VolumeKnobCentre() const {
  const TVideoLayout& l = layout_;
  // A volume outside [0, 1], or NaN, puts the knob at the left end.
  if (!(volume_ >= 0 && volume_ <= 1)) return l.V0 + l.kw / 2;
  // Example: V0 336, vl 60, kw 16, volume 0.5 gives 8 + nearbyint(336 + 22) = 366.
  return l.kw / 2 + int32_t(std::nearbyint(l.V0 + double(l.vl - l.kw) * volume_));
}

std::u16string TVideoNavBar::TimeText() const {
  // The text may contain only digits, ':' and " / ", since DrawTime maps each character to a
  // glyph.
  std::u16string text;
  AppendClock(text, WholeSeconds(WrappedTime()), showHours_);
  text += u" / ";
  AppendClock(text, WholeSeconds(duration_), showHours_);
  return text;
}

int64_t TVideoNavBar::ShownSeconds() const {
  // Unlike WholeSeconds, this is neither wrapped nor clamped at zero; it only detects when the
  // shown second changes.
  if (!std::isfinite(time_)) return 0;
  return int64_t(std::clamp(time_ * 0.001, -9.0e15, 9.0e15));
}

double TVideoNavBar::DragFraction(int32_t x, int32_t grab, int32_t lo, int32_t hi) const {
  // grab is the press offset from the knob centre. It is honoured only if the press landed on the
  // knob (|grab| <= kw/2); otherwise the knob centre jumps to x. Example: lo 70, hi 212, kw 16, x
  // 150, grab 3 gives c 147 and (147 - 78) / 126 ≈ 0.55.
  const int32_t half = layout_.kw / 2;
  int64_t c = (grab >= -half && grab <= half) ? int64_t(x) - grab : x;
  c = std::max<int64_t>(std::min<int64_t>(c, int64_t(hi) - half), int64_t(lo) + half);
  const int64_t span = int64_t(hi) - lo - layout_.kw;
  if (span <= 0) return 0;  // a control no longer than its knob
  return std::clamp(double(c - lo - half) / double(span), 0.0, 1.0);
}

// ---- drawing -------------------------------------------------------------------------------------

void TVideoNavBar::EnsureImages() {
  const TVideoLayout& l = layout_;
  // Builds only while no bar image exists; ResetSkin is what drops it.
  if (barImage_ || l.W < 1 || l.H < 1) return;
  // A clean copy of the background is kept so Erase can restore any column range before a part is
  // redrawn.
  backgroundCache_ = CreateSysBitmap(l.W, l.H, PixelFormatA8R8G8B8());
  DrawNinePatch(backgroundCache_.get(), TRect{0, 0, l.W, l.H}, TRect{0, 0, l.W, l.H}, background_);
  barImage_ = CreateSysBitmap(l.W, l.H, PixelFormatA8R8G8B8());
  barImage_->CopyFrom(backgroundCache_.get());
}

void TVideoNavBar::Erase(int64_t from, int64_t to) {
  // Callers reach this only after Draw has made sure a bar image exists. Columns are clamped to
  // the bitmap, and an empty range does nothing.
  TSysBitmap* bar = barImage_.get();
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, bar->Width);
  if (to <= from) return;
  bar->CopyPixels(TRect{int32_t(from), 0, int32_t(to), bar->Height}, backgroundCache_.get(), TPoint{int32_t(from), 0});
}

void TVideoNavBar::DrawStripImage(int32_t image, TBtnState state, int32_t x) {
  KAV_ASSERT(state <= bs_Click, "VideoNavBar: no strip for state " + std::to_string(int(state)));
  // Cell indexes outside the strip, such as the -1 or 7 produced by the clamp in Draw, draw
  // nothing.
  if (image < 0 || image >= kStripImages) return;
  const TVideoLayout& l = layout_;
  TSysBitmap* bar = barImage_.get();
  // Buttons are centred vertically in the bar.
  const int32_t top = (l.H - l.bh) / 2;
  DrawNinePatch(bar, TRect{x, top, x + l.bw, top + l.bh}, TRect{0, 0, bar->Width, bar->Height},
                strips_[state][size_t(image)]);
}

bool TVideoNavBar::MakeGlyphs() {
  // Glyphs are rendered once per skin. Any failure leaves glyphs_ empty, and with glyphsTried_ set
  // there are no digits until ResetSkin.
  if (glyphsTried_) return !glyphs_.empty();
  glyphsTried_ = true;
  const int32_t dh = layout_.dh;
  if (dh < 1) return false;
  std::vector<TRef<TSysBitmap>> glyphs;
  for (int32_t i = 0; i < kGlyphCount; ++i) {
    TRef<TVectorText> text = CreateSimpleVectorText(TFontParams{}, {GlyphText(i)});
    if (!text) return false;  // no font back end: no digits
    const float height = GetVectorTextSize(text.get(), 0, 1).height;
    KAV_ASSERT(height > 0, "VideoNavBar: glyph without height");
    TRef<TTextProducer> producer = MakeRef<TTextProducer>();
    producer->SetVectorText(text.detach(), true);
    // The scale dh / height renders each glyph dh pixels high.
    TRef<TImage> image = producer->Render(0xFFFFFFFFu, 0x00FFFFFFu, float(dh) / height);
    TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
    if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return false;
    TRef<TSysBitmap> glyph = CreateSysBitmap(bitmap->Width, bitmap->Height, PixelFormatA8R8G8B8());
    glyph->CopyPixels(TRect{0, 0, bitmap->Width, bitmap->Height}, bitmap, TPoint{0, 0});
    glyphs.push_back(std::move(glyph));
  }
  glyphs_ = std::move(glyphs);
  return true;
}

void TVideoNavBar::DrawTime() {
  const TVideoLayout& l = layout_;
  // Clears the whole digits area, up to the sound button's left edge at D1 + DigitsSoundBtnSpace.
  Erase(l.T1, int64_t(l.D1) + spaces_[kDigitsSoundBtnSpace]);
  // Recorded even when glyphs are missing, so the same second does not ask for a redraw again.
  shownSeconds_ = ShownSeconds();
  if (!MakeGlyphs()) return;
  const std::u16string text = TimeText();
  std::vector<int32_t> indexes;
  for (size_t i = 0; i < text.size(); ++i) {
    // A space starts the " / " separator; its two remaining characters are skipped.
    if (text[i] == u' ') {
      indexes.push_back(kGlyphSlash);
      i += 2;
    } else {
      indexes.push_back(text[i] == u':' ? kGlyphColon : int32_t(text[i] - u'0'));
    }
  }
  int64_t width = 0;
  for (int32_t index : indexes) width += glyphs_[size_t(index)]->Width;
  const int64_t from = int64_t(l.T1) + spaces_[kTrackDigitsSpace];
  // Centres the text between T1 + TrackDigitsSpace and D1. Example: from 216, D1 308, width 80
  // gives x = 222.
  int64_t x = from + (int64_t(l.D1) - width - from) / 2;
  TSysBitmap* bar = barImage_.get();
  for (int32_t index : indexes) {
    TSysBitmap* glyph = glyphs_[size_t(index)].get();
    // Glyphs wholly outside the bar are skipped; glyphs partly outside are composited.
    if (x > -glyph->Width && x < bar->Width)
      AlphaCompositeRect32(bar, TPoint{int32_t(x), (l.H - glyph->Height) / 2}, TPoint{0, 0}, glyph,
                           TSize{glyph->Width, glyph->Height});
    x += glyph->Width;
  }
}

void TVideoNavBar::DrawTrackAndTime() {
  const TVideoLayout& l = layout_;
  TSysBitmap* bar = barImage_.get();
  const int32_t centre = TimeKnobCentre();
  // The track and knob are repainted only when the knob moved or the track cache has not been made
  // yet.
  if (centre != shownKnob_ || !trackCacheMade_) {
    Erase(l.T0, l.T1);
    if (!trackCacheMade_) {
      trackCacheMade_ = true;
      // The cache is one track line stretched from T0 to T1 at track height, made once per skin
      // and reused for each knob move.
      const int32_t w = l.T1 - l.T0, h = l.th;
      if (w >= 1 && h >= 1) {
        trackCache_ = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
        DrawNinePatch(trackCache_.get(), TRect{0, 0, w, h}, TRect{0, 0, w, h}, trackLine_);
      }
    }
    if (trackCache_)
      AlphaCompositeRect32(bar, TPoint{l.T0, (l.H - l.th) / 2}, TPoint{0, 0}, trackCache_.get(),
                           TSize{trackCache_->Width, trackCache_->Height});
    const int32_t top = (l.H - l.kh) / 2, left = centre - l.kw / 2;
    DrawNinePatch(bar, TRect{left, top, left + l.kw, top + l.kh}, TRect{0, 0, bar->Width, bar->Height}, knob_);
    shownKnob_ = centre;
  }
  // The time text is redrawn when the shown second changes, or the first time after a reset.
  if (ShownSeconds() != shownSeconds_ || !glyphsTried_) DrawTime();
}

void TVideoNavBar::Draw(uint32_t mask) {
  // Each mask bit names one part, which is erased from the background cache and redrawn.
  // OnImageChanged always reports the whole bar, even when only one part changed.
  if (mask == 0) return;
  EnsureImages();
  if (!barImage_) return;
  const TVideoLayout& l = layout_;
  TSysBitmap* bar = barImage_.get();
  const TRect whole{0, 0, bar->Width, bar->Height};
  const int32_t left = spaces_[kLeftSpace];
  if (mask & kVideoPartPlay) {
    Erase(left, int64_t(left) + l.bw);
    // During a time drag paused_ is forced to true, so the icon shows the state from before the
    // drag.
    const bool paused = draggingTime_ ? pausedBeforeDrag_ : paused_;
    // states_ holds play at 0, sound at 1, corner at 2 and list buttons from 3.
    DrawStripImage(paused ? kImagePlayPaused : kImagePlayPlaying, states_.empty() ? bs_Normal : states_[0], left);
  }
  if (mask & kVideoPartList) {
    const int64_t n = int64_t(buttons_.size());
    Erase(int64_t(left) + l.bw, int64_t(left) + (n + 1) * l.bw);
    // The states_ size check keeps this loop empty before SetUp.
    for (size_t i = 0; i < buttons_.size() && i + 3 < states_.size(); ++i)
      DrawStripImage(int32_t(std::clamp<int64_t>(kImageList + int64_t(buttons_[i]), -1, kStripImages)), states_[i + 3],
                     int32_t(left + int64_t(i + 1) * l.bw));
  }
  if (mask & kVideoPartTrack) DrawTrackAndTime();
  if (mask & kVideoPartSound) {
    Erase(l.Sound, int64_t(l.Sound) + l.bw);
    // The muted icon appears only at exactly zero volume.
    DrawStripImage(volume_ == 0 ? kImageMuted : kImageSoundOn, states_.size() > 1 ? states_[1] : bs_Normal, l.Sound);
  }
  if (mask & kVideoPartVolume) {
    Erase(l.V0, l.V1);
    const int32_t lineTop = (l.H - l.th) / 2;
    DrawNinePatch(bar, TRect{l.V0, lineTop, l.V1, lineTop + l.th}, whole, trackLine_);
    const int32_t top = (l.H - l.kh) / 2, knobLeft = VolumeKnobCentre() - l.kw / 2;
    DrawNinePatch(bar, TRect{knobLeft, top, knobLeft + l.kw, top + l.kh}, whole, knob_);
  }
  bool cornerDrawn = false;
  if ((mask & kVideoPartCorner) && l.H >= 1) {
    // The corner image is a separate H-by-H bitmap, made once per skin and filled with 0 before
    // each redraw.
    if (!cornerImage_) cornerImage_ = CreateSysBitmap(l.H, l.H, PixelFormatA8R8G8B8());
    TSysBitmap* corner = cornerImage_.get();
    corner->FillRect(TRect{0, 0, corner->Width, corner->Height}, 0);
    const int32_t x = (l.H - l.bw) / 2, y = (l.H - l.bh) / 2;
    DrawNinePatch(corner, TRect{x, y, x + l.bw, y + l.bh}, TRect{0, 0, corner->Width, corner->Height},
                  strips_[states_.size() > 2 ? states_[2] : bs_Normal][kImageCorner]);
    cornerDrawn = true;
  }
  if (OnImageChanged) OnImageChanged(this, whole);
  if (cornerDrawn && OnCornerImageChanged)
    OnCornerImageChanged(this, TRect{0, 0, cornerImage_->Width, cornerImage_->Height});
}

// ---- set-up, time, volume --------------------------------------------------------------------------

void TVideoNavBar::SetUp(std::span<const int32_t> buttons) {
  // A collapsed bar ignores SetUp, so a successful fit must come first. Three states are added for
  // play, sound and corner.
  if (collapsed_) return;
  // The list must fit the bar's limits; more buttons than objects a skin may have is refused.
  if (buttons.size() > size_t(kNavMaxObjects)) RefuseSkinValue(u"Buttons");
  TCustomNavBar::SetUp(buttons);
  states_.assign(buttons_.size() + 3, bs_Normal);
  if (OnQueryDuration) duration_ = OnQueryDuration(this);
  // Hours change T1, so the layout is recomputed after showHours_ is chosen.
  showHours_ = duration_ >= kVideoHoursFrom;
  try {
    ComputeLayout();
  } catch (...) {
    collapsed_ = true;
    throw;
  }
  Draw(kVideoPartPlay | kVideoPartList | kVideoPartTrack | kVideoPartSound | kVideoPartVolume |
       (OnQueryCorner ? kVideoPartCorner : 0));
}

void TVideoNavBar::UpdateTime(double time) {
  if (collapsed_) return;
  const bool wasPaused = paused_;
  // The playing state is polled from the host on every update.
  if (OnQueryPlaying) paused_ = !OnQueryPlaying(this);
  // While the user drags the time knob, host times are ignored so the knob follows the mouse.
  if ((time == time_ && paused_ == wasPaused) || draggingTime_) return;
  // The knob position and second are taken from the old time, then compared after the new time is
  // stored.
  const int32_t knob = TimeKnobCentre();
  const int64_t seconds = ShownSeconds();
  time_ = time;
  uint32_t mask = 0;
  if (TimeKnobCentre() != knob || ShownSeconds() != seconds) mask |= kVideoPartTrack;
  if (paused_ != wasPaused) mask |= kVideoPartPlay;
  Draw(mask);
}

void TVideoNavBar::SetVolumeLevel(double volume) {
  // Host volume changes are ignored during a volume drag.
  if (collapsed_ || volume == volume_ || draggingVolume_) return;
  const int32_t knob = VolumeKnobCentre();
  const double old = volume_;
  volume_ = volume;
  uint32_t mask = 0;
  // The sound icon is redrawn only when the volume crosses zero.
  if ((old == 0) != (volume == 0)) mask |= kVideoPartSound;
  if (VolumeKnobCentre() != knob) mask |= kVideoPartVolume;
  Draw(mask);
}

// ---- mouse ---------------------------------------------------------------------------------------

uint32_t TVideoNavBar::MaskOfStates(bool clickOnly) const {
  // With clickOnly it collects the parts of pressed buttons; otherwise it collects every part not
  // in its normal state. AllNormal then resets those parts and they are redrawn.
  uint32_t mask = 0;
  for (size_t i = 0; i < states_.size(); ++i) {
    if (clickOnly ? states_[i] != bs_Click : states_[i] == bs_Normal) continue;
    mask |= i == 0 ? kVideoPartPlay : i == 1 ? kVideoPartSound : i == 2 ? kVideoPartCorner : kVideoPartList;
  }
  return mask;
}

void TVideoNavBar::AllNormal() { std::fill(states_.begin(), states_.end(), bs_Normal); }

bool TVideoNavBar::InTrackBand(int32_t y) const {
  // Both bands are inclusive and vertically centred; for example H 24 and th 4 give rows 10 to 14.
  return y >= (layout_.H - layout_.th) / 2 && y <= (layout_.H + layout_.th) / 2;
}

bool TVideoNavBar::InButtonBand(int32_t y) const {
  return y >= (layout_.H - layout_.bh) / 2 && y <= (layout_.H + layout_.bh) / 2;
}

bool TVideoNavBar::CornerHit(int32_t x, int32_t y) const {
  // Coordinates are in corner-image space; before the image exists its size is taken as H.
  const int32_t size = cornerImage_ ? cornerImage_->Width : layout_.H;
  const int64_t cx = int64_t(x) - (size - layout_.bw) / 2, cy = int64_t(y) - (size - layout_.bh) / 2;
  return cx >= 0 && cx <= layout_.bw && cy >= 0 && cy <= layout_.bh;
}

void TVideoNavBar::Press(int32_t x, int32_t y) {
  // Callback ids: -2 for the corner, -1 for play/pause, and 0 upward for list buttons. While the
  // corner is active, only the corner is handled.
  const TVideoLayout& l = layout_;
  uint32_t mask = MaskOfStates(false);
  AllNormal();
  if (CornerActive()) {
    if (CornerHit(x, y) && states_.size() > 2) {
      states_[2] = bs_Click;
      if (OnButtonClick) OnButtonClick(this, -2);
      mask |= kVideoPartCorner;
    }
    Draw(mask);
    return;
  }
  if (InTrackBand(y)) {
    if (l.T0 <= x && x <= l.T1) {
      // A time drag pauses playback and keeps the earlier state so Release can resume it.
      draggingTime_ = true;
      pausedBeforeDrag_ = paused_;
      paused_ = true;
      timeGrab_ = x - TimeKnobCentre();
      // Sends the -1 toggle only if playback was running; Release sends it again to resume.
      if (!pausedBeforeDrag_) {
        if (OnButtonClick) OnButtonClick(this, -1);
        mask |= kVideoPartPlay;
      }
    } else if (l.V0 <= x && x <= l.V1) {
      draggingVolume_ = true;
      volumeGrab_ = x - VolumeKnobCentre();
      return;
    }
  }
  if (InButtonBand(y)) {
    const int32_t left = spaces_[kLeftSpace];
    if (x >= left && int64_t(x) < int64_t(left) + l.bw) {
      states_[0] = bs_Click;
      paused_ = !paused_;
      if (OnButtonClick) OnButtonClick(this, -1);
      mask |= kVideoPartPlay;
    } else if (x >= l.Sound && int64_t(x) < int64_t(l.Sound) + l.bw) {
      states_[1] = bs_Click;
      // The sound button mutes and keeps the volume in savedVolume_, and a second press restores
      // it.
      if (volume_ == 0) {
        volume_ = savedVolume_;
      } else {
        savedVolume_ = volume_;
        volume_ = 0;
      }
      if (OnVolumeChanged) OnVolumeChanged(this, volume_);
      mask |= kVideoPartSound | kVideoPartVolume;
    } else if (l.bw > 0 && int64_t(x) >= int64_t(left) + l.bw && int64_t(x) < int64_t(l.T0) - spaces_[kButtonsTrackSpace]) {
      // For example left 4, bw 20 and x 30 give entry 3, reported as list button 0.
      const int64_t entry = 2 + (int64_t(x) - left) / l.bw;
      KAV_ASSERT(entry >= 3 && entry < int64_t(states_.size()), "VideoNavBar: no list button " + std::to_string(entry));
      states_[size_t(entry)] = bs_Click;
      if (OnButtonClick) OnButtonClick(this, int32_t(entry - 3));
      mask |= kVideoPartList;
    }
  }
  Draw(mask);
}

void TVideoNavBar::Move(int32_t x, int32_t y) {
  const TVideoLayout& l = layout_;
  // While any button is held clicked, moves are ignored until release.
  if (MaskOfStates(true) != 0) return;
  uint32_t mask = MaskOfStates(false);
  AllNormal();
  // Outside the track the last dragged time is kept.
  if (draggingTime_ && l.T0 <= x && x <= l.T1) {
    time_ = DragFraction(x, timeGrab_, l.T0, l.T1) * duration_;
    if (OnSeek) OnSeek(this, time_);
    mask |= kVideoPartTrack;
  }
  if (draggingVolume_ && l.V0 <= x && x <= l.V1) {
    const double old = volume_;
    volume_ = DragFraction(x, volumeGrab_, l.V0, l.V1);
    if (OnVolumeChanged) OnVolumeChanged(this, volume_);
    mask |= kVideoPartVolume;
    if ((old == 0) != (volume_ == 0)) mask |= kVideoPartSound;
  }
  if (CornerActive()) {
    if (CornerHit(x, y) && states_.size() > 2) {
      states_[2] = bs_Hover;
      mask |= kVideoPartCorner;
    }
  } else if (!draggingTime_ && !draggingVolume_ && InButtonBand(y)) {
    const int32_t left = spaces_[kLeftSpace];
    if (x >= left && int64_t(x) < int64_t(left) + l.bw) {
      states_[0] = bs_Hover;
      mask |= kVideoPartPlay;
    } else if (x >= l.Sound && int64_t(x) < int64_t(l.Sound) + l.bw) {
      states_[1] = bs_Hover;
      mask |= kVideoPartSound;
    } else if (l.bw > 0 && int64_t(x) >= int64_t(left) + l.bw && int64_t(x) < int64_t(l.T0) - spaces_[kButtonsTrackSpace]) {
      const int64_t entry = 2 + (int64_t(x) - left) / l.bw;
      if (entry >= 3 && entry < int64_t(states_.size())) {
        states_[size_t(entry)] = bs_Hover;
        mask |= kVideoPartList;
      }
    }
  }
  Draw(mask);
}

void TVideoNavBar::Release(int32_t x, int32_t y) {
  // Ends any drag and restores the paused state from before the drag. A release inside the track
  // or volume band also seeks or sets volume, even without a drag.
  const TVideoLayout& l = layout_;
  uint32_t mask = MaskOfStates(true);
  AllNormal();
  const bool trackBand = InTrackBand(y) && !CornerActive();
  if (draggingTime_) {
    paused_ = pausedBeforeDrag_;
    if (!pausedBeforeDrag_ && OnButtonClick) OnButtonClick(this, -1);
    mask |= kVideoPartPlay;
  }
  if ((trackBand || draggingTime_) && l.T0 <= x && x <= l.T1) {
    time_ = DragFraction(x, timeGrab_, l.T0, l.T1) * duration_;
    if (OnSeek) OnSeek(this, time_);
    mask |= kVideoPartTrack;
  }
  if (trackBand || draggingVolume_) {
    if (l.V0 <= x && x <= l.V1) {
      const double old = volume_;
      volume_ = DragFraction(x, volumeGrab_, l.V0, l.V1);
      if (OnVolumeChanged) OnVolumeChanged(this, volume_);
      mask |= kVideoPartVolume;
      if ((old == 0) != (volume_ == 0)) mask |= kVideoPartSound;
    }
  }
  // Both drags end here, whatever the release position.
  draggingTime_ = draggingVolume_ = false;
  Draw(mask);
}

void TVideoNavBar::MouseEvent(int32_t button, uint32_t, int32_t x, int32_t y, int32_t kind) {
  // Ignored when collapsed or before SetUp has created the three fixed states; only left-button
  // presses and releases count.
  if (collapsed_ || states_.size() < 3) return;
  if (kind == kNavMouseDown && button == kNavLeftButton) {
    Press(x, y);
  } else if (kind == kNavMouseMove) {
    Move(x, y);
  } else if (kind == kNavMouseUp && button == kNavLeftButton) {
    Release(x, y);
  }
}

// ---- the factory ----------------------------------------------------------------------------------

namespace {
// The factory that was installed before ours; names other than "video" are forwarded to it.
std::atomic<TNavBarFactory> gKeptFactory{nullptr};

TRef<TCustomNavBar> MakeVideoOrKept(const std::u16string& name) {
  if (name == u"video") return MakeRef<TVideoNavBar>();
  TNavBarFactory kept = gKeptFactory.load();
  return kept ? kept(name) : TRef<TCustomNavBar>();
}
}  // namespace

namespace {
// Install count, so nested Install calls need the same number of Done calls.
int32_t gVideoBarInit = 0;
}  // namespace

void InstallVideoNavBarFactory() {
  // Only the first call installs the wrapper.
  if (gVideoBarInit++ != 0) return;
  TNavBarFactory previous = NavBarFactory();
  if (previous == &MakeVideoOrKept) return;  // installed already: keep the chain as it is
  gKeptFactory.store(previous);
  SetNavBarFactory(&MakeVideoOrKept);
}

void DoneVideoNavBarFactory() {
  // Only the last Done restores, and only while our wrapper is still installed, so a factory
  // installed after it is left in place.
  if (gVideoBarInit <= 0 || --gVideoBarInit != 0) return;
  if (NavBarFactory() == &MakeVideoOrKept) SetNavBarFactory(gKeptFactory.load());
  gKeptFactory.store(nullptr);
}
