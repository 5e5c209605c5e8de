/*
 * Splits a text range into runs, each paired with the TFontItem that shows it, or with null.
 * SplitRuns cuts the range into pieces wherever the provider's visual order jumps, then
 * SplitStretch walks each piece. The current item reports its covered prefix through CoveredCount,
 * and any stretch it lacks goes to ReportUncovered, which recurses into SplitStretch with the next
 * substitute after the current list position, or once with the provider's best family.
 * TFontReplacer owns the items, keeps their names in a parallel vector and holds the substitution
 * list as raw pointers into them, all under one recursive mutex. InitFontReplacer publishes a
 * process-wide replacer and DoneFontReplacer drops it.
 */
#include "RoViz/Win32/winFontReplacer.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Text/oxWideStringUtils.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winTextElement.h"
#include "platform/gdi/font.h"

const char16_t* const kSubstituteFontNames[14] = {
    u"Kartika", u"Vrinda", u"Mv Boli", u"Gautami", u"Tunga", u"Shruti", u"Raavi", u"Sylfaen", u"Estrangelo Edessa",
    u"Arial", u"Latha", u"Mangal", u"Microsoft Sans Serif", u"Ms Gothic"};

namespace {


// High surrogates are U+D800 to U+DBFF; low surrogates are U+DC00 to U+DFFF.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Lowers ASCII A to Z only; every other code unit is left as it is. FamilyExists uses this to
// compare face names.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return s;
}

// Replaces only the two low style bits and keeps the rest; for example, Style 0b0110 with style 1
// gives 0b0101.
TFontParams WithStyle(TFontParams params, uint8_t style) {
  params.Style = uint8_t((params.Style & ~3) | (style & 3));
  return params;
}

}  // namespace

int32_t NextCharacterBoundary(const std::u16string& text, int32_t pos, int32_t end) {
  int32_t next = pos + 1;
  if (IsHighSurrogate(text[size_t(pos)]) && next < end && IsLowSurrogate(text[size_t(next)])) ++next;
  while (next < end && IsCombiningMark(text[size_t(next)])) ++next;
  return next;
}

// ---- TFontItem ----------------------------------------------------------------------------------

TFontItem::TFontItem(TFontProvider* provider, const TFontParams& params, int32_t ascent, bool fixedPitch)
    : provider_(provider), params_(params), ascent_(ascent), fixedPitch_(fixedPitch) {}

// Builds the set for a style slot (0 to 3) on first use and keeps it for the item's life, so the
// provider is asked once per style.
TBitSet& TFontItem::Coverage(uint8_t style) {
  TRef<TBitSet>& set = glyphs_[style & 3];
  if (!set) {
    set = MakeRef<TBitSet>();
    set->SetSize(65536);
    provider_->GetCoverage(WithStyle(params_, style), *set);
  }
  return *set;
}

// Pos is 1-based and count is clipped to the text, so pos 2 with count 5 on u"abc" checks indexes
// 1 and 2. The first pass accepts a character only when each of its code units has its bit set;
// for a surrogate pair, that means both halves are looked up as separate bits.
int32_t TFontItem::CoveredCount(uint8_t style, const std::u16string& text, int32_t pos, int32_t count) {
  KAV_ASSERT(pos >= 1, "APos is out of Range, APos < 1");
  const int32_t first = pos - 1;
  const int32_t end = std::min<int32_t>(first + std::max(count, 0), int32_t(text.size()));
  if (first >= end) return 0;
  TBitSet& set = Coverage(style);
  int32_t i = first;
  while (i < end) {
    const int32_t next = NextCharacterBoundary(text, i, end);
    bool covered = true;
    for (int32_t k = i; k < next && covered; ++k) covered = set.GetBit(text[size_t(k)]);
    if (!covered) break;
    i = next;
  }
  // The whole stretch passed the bit set, so no shaping call is made.
  if (i == end) return i - first;
  // The rest of the stretch: shaping in the font decides.
  const int32_t shapedStart = i;
  // Shaping starts at the first character the set rejected. The result is indexed from
  // shapedStart, and positions past its size count as not shown.
  const std::vector<bool> shaped = provider_->ShapedCoverage(WithStyle(params_, style), text, i, end - i);
  while (i < end) {
    const int32_t next = NextCharacterBoundary(text, i, end);
    bool covered = true;
    for (int32_t k = i; k < next && covered; ++k)
      covered = size_t(k - shapedStart) < shaped.size() && shaped[size_t(k - shapedStart)];
    if (!covered) break;
    i = next;
  }
  return i - first;
}

// Cached per reference name and size. The target is the reference ascent at its own em height: 10
// pt at 96 ppi gives lround(13.33) = 13, so height -13. The search then starts at
// -int((10+10)*96/72) = -26. It first shrinks until this font's ascent is no more than the target,
// then grows while one pixel more still fits, within 1 to 256 pixels.
double TFontItem::MatchSize(const TFontParams& reference) {
  if (matchedFor_ == reference.Size && matchedName_ == reference.Name) return matchedSize_;
  const int32_t ppi = std::max(provider_->PixelsPerInch(), 1);
  const int32_t wanted = provider_->AscentAtHeight(reference, -int32_t(std::lround(reference.Size * ppi / 72.0)));
  int32_t height = -int32_t((reference.Size + 10) * ppi / 72);
  // Smaller until it fits; never past one pixel.
  while (height < -1 && provider_->AscentAtHeight(params_, height) > wanted) ++height;
  // Larger while it still fits.
  while (height > -256 && provider_->AscentAtHeight(params_, height - 1) <= wanted) --height;
  matchedName_ = reference.Name;
  matchedFor_ = reference.Size;
  // The pixel height goes back to points, for example -13 at 96 ppi gives 9.75.
  matchedSize_ = double(height) * -72.0 / ppi;
  return matchedSize_;
}

// ---- TFontReplacer ------------------------------------------------------------------------------

TFontReplacer::TFontReplacer(TRef<TFontProvider> provider) : provider_(std::move(provider)) {}

// Substitutes hold raw pointers into items_, so they are cleared first. The provider is released
// last because every item holds a raw pointer to it.
void TFontReplacer::Dispose() {
  substitutes_.clear();
  items_.clear();
  itemNames_.clear();
  provider_.reset();
  TRefObject::Dispose();
}

// Returns null, and caches nothing, when the provider has no metrics for the font; the same name
// is asked for again on the next request. The returned pointer stays valid while items_ holds the
// item.
TFontItem* TFontReplacer::AddFont(const TFontParams& params, bool addToSubstitutes) {
  int32_t ascent = 0;
  bool fixedPitch = false;
  if (!provider_->GetMetrics(params, ascent, fixedPitch)) return nullptr;
  auto item = MakeRef<TFontItem>(provider_.get(), params, ascent, fixedPitch);
  items_.push_back(item);
  itemNames_.push_back(params.Name);
  if (addToSubstitutes) substitutes_.push_back(item.get());
  return item.get();
}

// The lock is recursive because SplitRuns and AddStandardSubstitutes call this while already
// holding it. Lookup compares the name exactly, as given, and ignores size and style, so the first
// request's parameters are the ones kept for that name. addToSubstitutes is ignored for a name
// already present.
TFontItem* TFontReplacer::GetFontItem(const TFontParams& params, bool addToSubstitutes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (size_t i = 0; i < items_.size(); ++i)
    if (itemNames_[i] == params.Name) return items_[i].get();
  return AddFont(params, addToSubstitutes);
}

std::vector<std::u16string> TFontReplacer::SubstituteNames() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<std::u16string> names;
  for (TFontItem* item : substitutes_) names.push_back(item->Params().Name);
  return names;
}

// Each name is kept only when FamilyExists confirms it, so the list can hold fewer than the 14
// names.
void TFontReplacer::AddStandardSubstitutes() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const char16_t* name : kSubstituteFontNames) {
    if (!provider_->FamilyExists(name)) continue;
    GetFontItem(MakeFontParams(name, 10.0f, 0, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), false), true);
  }
}

// Wraps the element in a callback that forwards each run to its AddRun.
void TFontReplacer::SplitRuns(const std::u16string& text, int32_t start, int32_t count, TWinTextElement* element,
                              const TFontParams& params) {
  SplitRuns(text, start, count, params,
            [element](int32_t first, int32_t n, TFontItem* item) { element->AddRun(first, n, item); });
}

// Start is 1-based and clipped up to 1. For example, start 0 with count 3 covers indexes 0 to 2,
// and a count of zero or less gives no runs.
void TFontReplacer::SplitRuns(const std::u16string& text, int32_t start, int32_t count, const TFontParams& params,
                              const TRunCallback& callback) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int32_t first = std::max(start, 1) - 1;
  const int32_t end = std::min<int32_t>(first + std::max(count, 0), int32_t(text.size()));
  if (first >= end) return;
  TFontItem* requested = GetFontItem(params, false);
  // With no metrics for the requested font, the whole range goes out as one run with no font.
  if (!requested) {
    callback(first, end - first, nullptr);
    return;
  }
  // Pieces of one direction: cut where the visual order jumps.
  const std::vector<int32_t> order = provider_->VisualOrder(params, text);
  const uint8_t style = params.Style & 3;
  int32_t pieceStart = first;
  for (int32_t i = first + 1; i <= end; ++i) {
    // A piece keeps growing while the visual position rises by at most one; falling steps such as
    // right-to-left runs also count. It is cut where the step is above one, and also at end.
    // Example: orders 0,1,2,5,4,3 give pieces [0,3) and [3,6). Indexes past the order vector never
    // cut.
    if (i < end && (size_t(i) >= order.size() || order[size_t(i)] - order[size_t(i - 1)] <= 1)) continue;
    SplitStretch(text, pieceStart, i, requested, style, -1, params, callback);
    pieceStart = i;
  }
}

// A listIndex of -1 means "not yet known": the loop looks up the item in the list. An item not in
// the list keeps -1, so every substitute stays a candidate.
void TFontReplacer::SplitStretch(const std::u16string& text, int32_t first, int32_t end, TFontItem* item,
                                 uint8_t style, int32_t listIndex, const TFontParams& requested,
                                 const TRunCallback& callback) {
  // The list position of the font in use: substitutes after it are tried.
  for (size_t i = 0; i < substitutes_.size() && listIndex < 0; ++i)
    if (substitutes_[i] == item) listIndex = int32_t(i);
  int32_t pos = first;
  while (pos < end) {
    const int32_t covered = item->CoveredCount(style, text, pos + 1, end - pos);
    if (covered > 0) {
      callback(pos, covered, item);
      pos += covered;
      continue;
    }
    // The uncovered stretch grows one character at a time while each next character, on its own,
    // has no coverage in this item. It stops at the first character the item can show again.
    int32_t stop = NextCharacterBoundary(text, pos, end);
    while (stop < end && item->CoveredCount(style, text, stop + 1, NextCharacterBoundary(text, stop, end) - stop) == 0)
      stop = NextCharacterBoundary(text, stop, end);
    ReportUncovered(text, pos, stop, item, style, listIndex, requested, callback);
    pos = stop;
  }
}

void TFontReplacer::ReportUncovered(const std::u16string& text, int32_t first, int32_t end, TFontItem* item,
                                    uint8_t style, int32_t listIndex, const TFontParams& requested,
                                    const TRunCallback& callback) {
  // The pitch class is taken from the requested font when it has an item, and otherwise from the
  // font now in use.
  TFontItem* requestedItem = GetFontItem(requested, false);
  const bool fixed = requestedItem ? requestedItem->FixedPitch() : item->FixedPitch();
  const auto count = int32_t(substitutes_.size());
  int32_t next = -1;
  // Pass 0 takes the first substitute after listIndex with the same pitch class, and pass 1 takes
  // the first with the other class. The recursion then continues from that list position, so each
  // substitute is tried at most once per stretch.
  for (int32_t pass = 0; pass < 2 && next < 0; ++pass)
    for (int32_t i = std::max(listIndex + 1, 0); i < count && next < 0; ++i)
      if ((substitutes_[size_t(i)]->FixedPitch() == fixed) == (pass == 0)) next = i;
  if (next >= 0) {
    SplitStretch(text, first, end, substitutes_[size_t(next)], style, next, requested, callback);
    return;
  }
  // Past the list: the installed family ranked best for the stretch, once.
  if (listIndex < count + 1) {
    // Ranked for the stretch's first character; what it does not show after that has no font.
    const int32_t firstEnd = NextCharacterBoundary(text, first, end);
    const std::u16string family = provider_->BestFamilyFor(text, first, firstEnd - first, fixed);
    TFontParams best = requested;
    best.Name = family;
    TFontItem* bestItem = family.empty() ? nullptr : GetFontItem(best, false);
    // The best family joins the items, not the substitution list. It is used only when it differs
    // from the current item and shows at least the first character of the stretch.
    if (bestItem && bestItem != item && bestItem->CoveredCount(style, text, first + 1, end - first) > 0) {
      SplitStretch(text, first, end, bestItem, style, count + 1, requested, callback);
      return;
    }
  }
  // Nothing is left to try, so the stretch is reported with a null item.
  callback(first, end - first, nullptr);
}

// ---- the platform's provider --------------------------------------------------------------------

namespace {

// Each query builds its own screen DC with the font selected, so calls share no GDI state.
class TPlatformFontProvider : public TFontProvider {
 public:
  bool GetMetrics(const TFontParams& params, int32_t& ascent, bool& fixedPitch) override {
    TScreenFontDC dc(params);
    win::TEXTMETRICW tm{};
    if (!win::GetTextMetricsW(dc.DC(), &tm)) return false;
    ascent = tm.tmAscent;
    // In GDI, a set TMPF_FIXED_PITCH bit means variable pitch, hence the negation.
    fixedPitch = !(tm.tmPitchAndFamily & win::TMPF_FIXED_PITCH);
    return true;
  }
  bool FamilyExists(const std::u16string& name) override {
    TScreenFontDC dc(MakeFontParams(name, 10, 0, RGBTriple(), RGBTriple(), false));
    char16_t face[128] = {};
    win::GetTextFaceW(dc.DC(), 128, face);
    // When the family is missing, GDI selects some other face, so a case-insensitive (ASCII only)
    // match of the selected face name is what confirms the family.
    return Lower(face) == Lower(name);
  }
  void GetCoverage(const TFontParams& params, TBitSet& set) override { FontUnicodeRangesToBitSet(params, set); }
  std::vector<bool> ShapedCoverage(const TFontParams& params, const std::u16string& text, int32_t pos,
                                   int32_t count) override {
    std::vector<bool> covered(size_t(std::max(count, 0)), false);
    TScreenFontDC dc(params);
    // pos + 1 turns the 0-based position into the 1-based start that PlaceCharacters takes.
    TPlacement p = PlaceCharacters(dc.DC(), text, pos + 1, count, kPlaceWant_Order | kPlaceWant_Glyphs, 0x8112);
    for (int32_t i = 0; i < count && !p.Order.empty(); ++i) {
      const int32_t g = p.Order[size_t(i)];
      // Glyph indexes 0 and 0xFFFF count as missing, and an empty order leaves every character
      // marked not shown.
      covered[size_t(i)] = g >= 0 && g < int32_t(p.Glyphs.size()) && p.Glyphs[size_t(g)] != 0 &&
                           p.Glyphs[size_t(g)] != 0xFFFF;
    }
    return covered;
  }
  int32_t AscentAtHeight(const TFontParams& params, int32_t height) override {
    win::LOGFONTW lf;
    lf.lfHeight = height;
    lf.lfWeight = (params.Style & kFontStyleBold) ? win::FW_BOLD : win::FW_DONTCARE;
    lf.lfItalic = (params.Style & kFontStyleItalic) ? 1 : 0;
    // A screen DC and a font are made for each call, so every step of the size search in MatchSize
    // costs one font creation.
    win::HDC dc = win::GetDC(nullptr);
    win::HFONT font = win::CreateFontWithFaceW(&lf, params.Name);
    win::HGDIOBJ previous = win::SelectObject(dc, font);
    win::TEXTMETRICW tm{};
    win::GetTextMetricsW(dc, &tm);
    win::SelectObject(dc, previous);
    win::DeleteObject(font);
    win::ReleaseDC(nullptr, dc);
    return tm.tmAscent;
  }
  std::u16string BestFamilyFor(const std::u16string& text, int32_t pos, int32_t count, bool fixedPitch) override {
    return win::BestFamilyForText(text.substr(size_t(pos), size_t(count)), fixedPitch);
  }
  std::vector<int32_t> VisualOrder(const TFontParams& params, const std::u16string& text) override {
    TScreenFontDC dc(params);
    TPlacement p = PlaceCharacters(dc.DC(), text, 1, int32_t(text.size()), kPlaceWant_Order | kPlaceWant_Glyphs,
                                   kPlacementLayoutFlags);
    // Resizing to the text length truncates longer results and zero-fills shorter ones.
    p.Order.resize(text.size());
    return p.Order;
  }
  int32_t PixelsPerInch() override { return GetScreenPixelsPerInch().y; }
};

// Function-local statics are initialised once, even with concurrent first callers, and are created
// only when first needed.
std::mutex& GlobalLock() {
  static std::mutex lock;
  return lock;
}
TRef<TFontReplacer>& GlobalReplacer() {
  static TRef<TFontReplacer> replacer;
  return replacer;
}

}  // namespace

TRef<TFontProvider> CreatePlatformFontProvider() { return MakeRef<TPlatformFontProvider>(); }

// The lock covers only the read of the pointer; callers keep a raw pointer, which DoneFontReplacer
// can release.
TFontReplacer* FontReplacer() {
  std::lock_guard<std::mutex> guard(GlobalLock());
  return GlobalReplacer().get();
}

void InitFontReplacer(TRef<TFontProvider> provider) {
  // The replacer is built and filled before the global lock is taken, so font queries never run
  // under that lock.
  auto replacer = MakeRef<TFontReplacer>(provider ? provider : CreatePlatformFontProvider());
  replacer->AddStandardSubstitutes();
  std::lock_guard<std::mutex> guard(GlobalLock());
  GlobalReplacer() = replacer;
}

void DoneFontReplacer() {
  // old is declared before the guard, so it is destroyed after the guard unlocks and the
  // replacer's disposal runs outside the global lock.
  TRef<TFontReplacer> old;
  std::lock_guard<std::mutex> guard(GlobalLock());
  old = std::exchange(GlobalReplacer(), TRef<TFontReplacer>());
}
