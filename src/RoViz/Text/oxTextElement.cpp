/*
 * Supplies the shared behaviour of text elements on top of their back-end measurements, plus the
 * process-wide text services. Widths, fits and bounds are derived from GetExtent, GetFontMetrics
 * and MeasureRange, with widths of ranges touching either end cached per character count. The
 * font-metrics service sits behind a mutex and the two factories in atomics. InitTextElement and
 * DoneTextElement count their calls, so only the outermost pair installs and removes the
 * placeholder vectorizer factory.
 */
#include "RoViz/Text/oxTextElement.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "RoViz/oxStrings.h"

char16_t DirectionControlChar(uint8_t direction) {
  switch (direction) {
    case kDirectionLtrEmbedding: return u'\u202A';
    case kDirectionRtlEmbedding: return u'\u202B';
    case kDirectionLtrOverride: return u'\u202D';
    case kDirectionRtlOverride: return u'\u202E';
    default: return 0;
  }
}

// ---- TTextElement ---------------------------------------------------------------------------

void TTextElement::Dispose() {
  DropWidthCaches();
  TRefObject::Dispose();
}

// Swapping with empty vectors frees their storage. The next RangeWidth then sizes them again from
// the current character count, so a count change must be followed by this call.
void TTextElement::DropWidthCaches() {
  std::vector<int32_t>().swap(prefixWidths_);
  std::vector<int32_t>().swap(suffixWidths_);
}

int32_t TTextElement::GetWidth() {
  TTextExtent extent;
  GetExtent(extent);
  return extent.Advance;
}

// Only ranges touching an end are cached: prefixWidths_[count] for ranges starting at 1,
// suffixWidths_[count] for ranges ending at the last character. A cached value of 0 or less counts
// as unmeasured. Example with 10 characters: (1, 4) fills prefixWidths_[4], (7, 4) fills
// suffixWidths_[4], and (1, 10) answers GetWidth.
int32_t TTextElement::RangeWidth(int32_t start, int32_t count) {
  if (start <= 1 && count == charCount_) return GetWidth();
  if (prefixWidths_.empty()) {
    prefixWidths_.assign(size_t(charCount_) + 1, -1);
    suffixWidths_.assign(size_t(charCount_) + 1, -1);
  }
  const bool isPrefix = start == 1;
  const bool isSuffix = start + count - 1 == charCount_;
  if (isPrefix && prefixWidths_[size_t(count)] > 0) return prefixWidths_[size_t(count)];
  if (isSuffix && suffixWidths_[size_t(count)] > 0) return suffixWidths_[size_t(count)];
  int32_t width = MeasureRange(start, count);
  if (isPrefix) prefixWidths_[size_t(count)] = width;
  if (isSuffix) suffixWidths_[size_t(count)] = width;
  return width;
}

// Shrinks the count through the break function until the range fits. Example: 10 characters and
// start 4 give n = 7. If 7 are too wide and the function answers 5, then 5 is tried next. An empty
// function, or an answer of 7 or more, ends with 0.
int32_t TTextElement::FitRange(int32_t start, int32_t maxWidth, const TPreviousBreak& previousBreak) {
  if (charCount_ <= 0) return 0;
  start = std::clamp(start, 1, charCount_ + 1);
  int32_t n = charCount_ - start + 1;
  if (n <= 0) return 0;
  if (start == 1 && GetWidth() <= maxWidth) return n;
  while (n >= 1 && RangeWidth(start, n) > maxWidth) {
    int32_t previous = previousBreak ? previousBreak(this, n) : 0;
    // A break function that does not step back would search forever: nothing fits then.
    n = previous < n ? previous : 0;
  }
  return n;
}

// The height is the line height. Horizontally, transparent text without lines counts its ink
// alone; otherwise the advance box from origin.x is taken in too. The right edge always grows by
// one. An underline can push the bottom down: Ascent 12, position -3, thickness 2 and Height 16
// give a bottom 17 below origin.y.
void TTextElement::GetInkBounds(const TPoint& origin, TRect& rect) {
  TTextFontMetrics metrics;
  GetFontMetrics(metrics);
  TTextExtent extent;
  GetExtent(extent);
  const bool underline = params_.Style & kFontStyleUnderline;
  const bool strikeOut = params_.Style & kFontStyleStrikeOut;
  rect.top = origin.y;
  rect.bottom = origin.y + metrics.Height;
  int32_t inkLeft = origin.x + extent.LeftBearing;
  int32_t inkRight = inkLeft + extent.InkWidth;
  if (FontParamsTransparent(params_) && !underline && !strikeOut) {
    rect.left = inkLeft;
    rect.right = inkRight;
  } else {
    rect.left = std::min(inkLeft, origin.x);
    rect.right = std::max(inkRight, origin.x + extent.Advance);
  }
  rect.right += 1;
  if (underline)
    rect.bottom = std::max(rect.bottom, origin.y + metrics.Ascent - GetUnderlinePosition() + GetUnderlineThickness());
}

void TTextElement::GetBounds(const TPoint& origin, TRect& rect) {
  TTextFontMetrics metrics;
  GetFontMetrics(metrics);
  rect.left = origin.x;
  rect.top = origin.y;
  rect.right = rect.left + GetWidth();
  rect.bottom = rect.top + metrics.Height;
}

// ---- TFontUtils -----------------------------------------------------------------------------

int32_t TFontUtils::GetTextWidth(const TFontParams& params, const std::u16string& text, int32_t start,
                                 int32_t count) {
  int32_t first = 0, last = 0;
  return GetTextExtent(params, text, start, count, first, last);
}

namespace {

std::mutex& ServicesLock() {
  static std::mutex lock;
  return lock;
}
TRef<TFontUtils>& FontUtilsSlot() {
  static TRef<TFontUtils> slot;
  return slot;
}
std::atomic<TVectorizerFactory> gVectorizerFactory{nullptr};
std::atomic<TFontThreadFactory> gFontThreadFactory{nullptr};

}  // namespace

TFontUtils* FontUtils() {
  std::lock_guard guard(ServicesLock());
  return FontUtilsSlot().get();
}

void SetFontUtils(TRef<TFontUtils> utils) {
  // The previous service is moved out and released only after the lock is left. Its release
  // therefore cannot deadlock on this non-recursive mutex if it calls FontUtils.
  TRef<TFontUtils> old;
  {
    std::lock_guard guard(ServicesLock());
    old = std::exchange(FontUtilsSlot(), std::move(utils));
  }
}

void SetVectorizerFactory(TVectorizerFactory factory) { gVectorizerFactory.store(factory); }

void SetFontThreadFactory(TFontThreadFactory factory) { gFontThreadFactory.store(factory); }

TRef<TFontThread> CreateFontThread() {
  TFontThreadFactory factory = gFontThreadFactory.load();
  return factory ? factory() : TRef<TFontThread>();
}

TRef<TVectorizer> CreateVectorizer() {
  TVectorizerFactory factory = gVectorizerFactory.load();
  return factory ? factory() : TRef<TVectorizer>();
}

namespace {
int32_t gTextElementInit = 0;
TRef<TVectorizer> NoVectorizer() { return nullptr; }
}  // namespace

// Only the first call installs the placeholder, which answers an empty vectorizer.
void InitTextElement() {
  if (gTextElementInit++ != 0) return;
  SetVectorizerFactory(&NoVectorizer);
}

void DoneTextElement() {
  // A call without a matching Init does nothing. The last call removes the placeholder only if no
  // back end has replaced it.
  if (gTextElementInit <= 0 || --gTextElementInit != 0) return;
  if (gVectorizerFactory.load() == &NoVectorizer) SetVectorizerFactory(nullptr);
}

// ---- TFontThread ----------------------------------------------------------------------------

void TFontThread::EnumerateAndWait() {
  Signal();
  WaitForJob();
}

void TFontThread::SetFontList(TStringList* source) {
  Lock();
  if (!fonts_) fonts_ = MakeRef<TStringList>().detach();
  fonts_->ClearWithObjects(true);
  const int32_t count = source ? source->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRefObject* object = source->GetObject(i);
    // The list takes one reference of its own per object. A null source only empties the list.
    if (object) object->_AddRef();
    fonts_->AddObject(source->Get(i), object);
  }
  Unlock();
}

void TFontThread::Dispose() {
  if (fonts_) {
    fonts_->ClearWithObjects(true);
    FreeAndNil(fonts_);
  }
  TActiveMonitor::Dispose();
}

std::vector<std::u16string> CleanFontFamilyList(std::vector<std::u16string> names) {
  // std::unique drops only adjacent repeats, so the sort must come first; the order is by UTF-16
  // code unit.
  std::erase_if(names, [](const std::u16string& name) { return name.empty() || name[0] == u'@'; });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}
