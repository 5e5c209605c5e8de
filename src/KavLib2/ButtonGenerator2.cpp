/*
 * Renders button bitmaps of any width from nine-piece skins that INI files describe, and names
 * them by a parseable cache key. A TButtonProducerHost hands out one TButtonProducer per skin
 * name, matched without regard to ASCII case. LoadSkin fills that producer's pieces for three
 * states, and GetButtonBitmap then lays the pieces out, stretching the middle column, and applies
 * an HSL shift. Piece pictures are opened through the caller's opener and kept process-wide in
 * gCache, keyed by scope, skin and file. All shared state goes under ButtonLock.
 * InitButtonGenerator2 must run before buttons render, and after DoneButtonGenerator2 they render
 * as error pictures.
 */
#include "KavLib2/ButtonGenerator2.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxHSL.h"
#include "RoViz/VectorGraphics/oxTextProducer2.h"
#include "RoViz/oxIni.h"

// The order here is the order of pieces within a state's block of Pieces (block s starts at s *
// kPieceCount), as LoadSkin fills it.
const char* const kButtonPieceKeys[kPieceCount] = {"LeftTop", "Top",        "RightTop", "Right", "RightBottom",
                                                   "Bottom",  "LeftBottom", "Left",     "Center"};
// Section s fills block s of Pieces; Render clamps the state to 0..2 to match.
const char* const kButtonStateSections[3] = {"NormalState", "HoverState", "ClickState"};

namespace {

constexpr const char16_t kPrefix[] = u"Button: ";
// The character count of kPrefix; ParseButtonCacheKey drops this many leading characters of a
// name.
constexpr size_t kPrefixLength = 8;

// The process-wide piece cache: pictures by scope and name, made at start-up.
struct TPieceCache {
  // A null picture is stored too, so a file the opener cannot open is not asked for again until
  // the cache is dropped.
  std::unordered_map<std::u16string, TRef<TImage>> Pictures;
};
// Null before InitButtonGenerator2 and after DoneButtonGenerator2; read and changed only under
// ButtonLock.
TPieceCache* gCache = nullptr;

// to_string yields only ASCII digits and '-', so widening each char keeps the text.
std::u16string Decimal(int64_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// A whole decimal integer (blanks around allowed); 0 for anything else or out of range.
int32_t StrictInt(std::u16string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == u' ') ++a;
  while (b > a && text[b - 1] == u' ') --b;
  std::string bytes;
  for (size_t i = a; i < b; ++i) {
    if (text[i] > 0x7F) return 0;
    bytes.push_back(static_cast<char>(text[i]));
  }
  int32_t value = 0;
  const char* first = bytes.data();
  if (!bytes.empty() && bytes[0] == '+') ++first;
  auto [end, error] = std::from_chars(first, bytes.data() + bytes.size(), value);
  if (error != std::errc() || end != bytes.data() + bytes.size() || bytes.empty()) return 0;
  return value;
}

// Always returns at least one field: "" gives one empty field, "a,,b" gives three, so callers may
// read fields[0] without a check.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::u16string_view::npos ? std::u16string_view::npos : at - start));
    if (at == std::u16string_view::npos) return out;
    start = at + 1;
  }
}

std::u16string Trimmed(std::u16string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == u' ') ++a;
  while (b > a && text[b - 1] == u' ') --b;
  return std::u16string(text.substr(a, b - a));
}

// Only ASCII letters change; GetProducer compares skin names through it.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// Example: "btn.png, 0, 0, 40, 20" gives file "btn.png" and rectangle 0, 0, 40, 20; missing or
// malformed numbers become 0, and an empty value gives an empty file name.
TSkinPiece ParsePiece(const std::u16string& value) {
  const std::vector<std::u16string_view> fields = Split(value, u',');
  TSkinPiece piece;
  piece.File = Trimmed(fields[0]);
  auto number = [&](size_t i) { return i < fields.size() ? StrictInt(fields[i]) : 0; };
  piece.Rect = {number(1), number(2), number(3), number(4)};
  return piece;
}

// The rectangle clipped to the skin; empty (0 wide or high) when it leaves nothing.
TRect ClipToSkin(TRect r, int32_t width, int32_t height) {
  r.left = std::clamp(r.left, 0, width);
  r.right = std::clamp(r.right, r.left, width);
  r.top = std::clamp(r.top, 0, height);
  r.bottom = std::clamp(r.bottom, r.top, height);
  return r;
}

// One copy of a piece into the button: source columns [x0, x1) of rows [y0, y1) go to columns
// starting at dx; with repeat, every target column of [dx, dx + count) takes column x0.
struct TCellCopy {
  int32_t Piece;
  int32_t X0, X1, Y0, Y1;
  int32_t Dx;
  bool Repeat;
  int32_t Count;  // target columns of a repeated column
};

}  // namespace

// ---- cache names -----------------------------------------------------------------------------

std::u16string ButtonCacheKey(const std::u16string& theme, int32_t state, int32_t width, int32_t hue,
                              int32_t saturation, int32_t lightness) {
  // Example: theme "Blue", state 1, width 120, no shift gives "Button: Blue:1:120:0:0:0".
  std::u16string key(kPrefix);
  key.append(theme).append(u":").append(Decimal(state)).append(u":").append(Decimal(width));
  key.append(u":").append(Decimal(hue)).append(u":").append(Decimal(saturation));
  key.append(u":").append(Decimal(lightness));
  return key;
}

// Reads back what ButtonCacheKey writes: "Button: Blue:1:120:0:0:0" gives theme "Blue", state 1,
// width 120; a name shorter than the prefix gives the default key, and absent or malformed numbers
// give 0.
TButtonKey ParseButtonCacheKey(const std::u16string& name) {
  TButtonKey key;
  if (name.size() < kPrefixLength) return key;
  const std::u16string rest = name.substr(kPrefixLength) + u":";
  const std::vector<std::u16string_view> fields = Split(rest, u':');
  auto field = [&](size_t i) { return i < fields.size() ? StrictInt(fields[i]) : 0; };
  key.Theme = std::u16string(fields[0]);
  key.State = field(1);
  key.Width = field(2);
  key.Hue = field(3);
  key.Saturation = field(4);
  key.Lightness = field(5);
  return key;
}

// ---- producer ----------------------------------------------------------------------------------

TButtonProducer::TButtonProducer(TSkinPictureOpener opener, void* openerData, TButtonContinueTest test, void* testData,
                                 std::u16string cacheScope)
    : text_(MakeRef<TTextProducer>()),
      opener_(opener),
      openerData_(openerData),
      test_(test),
      testData_(testData),
      cacheScope_(std::move(cacheScope)) {}

// The text producer is dropped before the base disposal.
void TButtonProducer::Dispose() {
  text_.reset();
  TRefObject::Dispose();
}

bool TButtonProducer::LoadSkin(TStream* stream, const std::u16string& skinName) {
  // The whole load runs under the lock, so a render on another thread never sees half the pieces
  // replaced.
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());
  // A null stream changes nothing and answers whether an earlier load succeeded.
  if (!stream) return Loaded;
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  ini->LoadFromStream(stream);
  for (int32_t s = 0; s < 3; ++s) {
    TIniSection* section = ini->FindSectionBytes(kButtonStateSections[s]);
    for (int32_t p = 0; p < kPieceCount; ++p) {
      TIniItem* item = section ? section->FindBytes(kButtonPieceKeys[p]) : nullptr;
      // A missing section or key reads as an empty string, giving a piece with no file and an
      // empty rectangle; Render then fails on that piece's picture.
      Pieces[s * kPieceCount + p] = ParsePiece(TIniItem::GetString(item));
    }
  }
  TIniSection* text = ini->FindSectionBytes("TextParams");
  auto find = [&](const char* key) { return text ? text->FindBytes(key) : nullptr; };
  TextColor = StrToColor32(TIniItem::GetString(find("Color")), 0xFF000000);
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  BtnOffset = finite(TIniItem::GetFloat(find("BtnOffset"), 0.0));
  BtnMinWidth = finite(TIniItem::GetFloat(find("BtnMinWidth"), 0.0));
  static constexpr std::u16string_view kFiltering[] = {u"Nearest", u"Bilinear", u"Default"};
  Filtering = static_cast<uint8_t>(TIniItem::GetEnum(find("Filtering"), kFiltering, 2, 2, true));
  // The skin's size comes from state 0's right and bottom pieces; Render requires every piece
  // picture to be exactly this size.
  SkinWidth = Pieces[kPieceRight].Rect.right;
  SkinHeight = Pieces[kPieceBottom].Rect.bottom;
  SkinName = skinName;
  Loaded = true;
  return true;
}

TRef<TImage> TButtonProducer::ErrorImage(const std::u16string& message) {
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());  // one text producer for all callers
  const TFontParams params = MakeFontParams(u"", 72, 0, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), false);
  TRef<TVectorText> text = CreateSimpleVectorText(params, {message});
  if (!text) return PlainErrorImage(u"", message, 0xFFFFFFFF, 0xFF646464, 1.0);
  // The vector text is set only for this render and cleared right after, so the shared producer
  // holds no text between calls.
  text_->SetVectorText(text.detach(), true);
  TRef<TImage> image = text_->RenderEx(0xFFFFFFFF, 0xFF646464, message, {0, 0}, false, false, 1.0f);
  text_->SetVectorText(nullptr, false);
  return image;
}

// Runs under ButtonLock with gCache present; GetButtonBitmap checks both before Render calls it.
TRef<TImage> TButtonProducer::Piece(const std::u16string& file) {
  const std::u16string name = SkinName + u"\\" + file;
  const std::u16string key = cacheScope_ + u"|" + name;
  auto it = gCache->Pictures.find(key);
  if (it != gCache->Pictures.end()) return it->second;
  TRef<TImage> image = opener_ ? opener_(openerData_, name) : nullptr;
  gCache->Pictures.emplace(key, image);
  return image;
}

TRef<TImage> TButtonProducer::GetButtonBitmap(int32_t state, int32_t width, int32_t hue, int32_t saturation,
                                              int32_t lightness) {
  // Refused before the lock is taken, with no error picture.
  if (width < 1 || width > kMaxButtonWidth) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());
  if (!gCache || !Loaded) return ErrorImage(u"FileOpenError");
  if (SkinWidth < 1 || SkinHeight < 1 || SkinWidth > kMaxButtonSkinSide || SkinHeight > kMaxButtonSkinSide)
    return ErrorImage(u"FileOpenError");
  const std::u16string name = ButtonCacheKey(SkinName, state, width, hue, saturation, lightness);
  // The name keeps the state as given while the pieces use the clamped one: state 5 is named with
  // 5 but renders state 2.
  return Render(std::clamp(state, 0, 2), width, hue, saturation, lightness, name);
}

TRef<TImage> TButtonProducer::Render(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness,
                                     const std::u16string& name) {
  const TSkinPiece* pieces = &Pieces[state * kPieceCount];
  const int32_t W = width, H = SkinHeight;
  auto rect = [&](int32_t p) { return ClipToSkin(pieces[p].Rect, SkinWidth, SkinHeight); };
  const TRect right = rect(kPieceRight), bottom = rect(kPieceBottom);
  const int32_t leftWidth = rect(kPieceLeft).right, topHeight = rect(kPieceTop).bottom;
  const int32_t rightWidth = right.right - right.left, bottomHeight = bottom.bottom - bottom.top;
  // Example: skin 40 wide, left piece ending at 10, right piece 30..40, width 100: right pieces
  // start at 90 and the middle cell is columns 10..90; at width 15 the right pieces start at 5 and
  // middle is -5.
  const int32_t rightX = W - rightWidth;            // where the right pieces start
  const int32_t middle = rightX - leftWidth;        // columns of the middle cell (may be negative)
  const int32_t bandTop = topHeight, bandBottom = H - bottomHeight;

  // The pictures first: a piece of the wrong size ends the rendering with its error picture.
  const TSysBitmap* sources[kPieceCount] = {};
  TRef<TImage> held[kPieceCount];
  for (int32_t p = 0; p < kPieceCount; ++p) {
    held[p] = Piece(pieces[p].File);
    // Pieces are read as 4-byte pixels below, which this conversion to A8R8G8B8 provides.
    TBitmap* level = held[p] ? held[p]->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TSysBitmap::Class) : nullptr;
    if (!level || level->Width != SkinWidth || level->Height != SkinHeight)
      return ErrorImage(u"Incorrect Image: " + SkinName + u"\\" + pieces[p].File);
    sources[p] = static_cast<const TSysBitmap*>(level);
  }

  TRef<TSysBitmap> bitmap = CreateSysBitmap(W, H, PixelFormatA8R8G8B8());
  // Every byte zero, so columns no piece covers stay transparent black.
  for (int32_t y = 0; y < H; ++y) std::memset(bitmap->Row8(y), 0, static_cast<size_t>(W) * 4);

  auto plain = [&](int32_t p, int32_t y0, int32_t y1, int32_t dx) {
    const TRect r = rect(p);
    return TCellCopy{p, r.left, r.right, y0, y1, dx, false, 0};
  };
  auto repeated = [&](int32_t p, int32_t y0, int32_t y1) {
    const TRect r = rect(p);
    return TCellCopy{p, r.left, r.right, y0, y1, leftWidth, true, middle};
  };
  auto rows = [&](int32_t p) { return std::pair{rect(p).top, rect(p).bottom}; };
  // Corner and edge pieces keep their own source rows; Right, Left and Center fill only the band
  // between the top piece's bottom and the bottom piece's top. Where left and right pieces overlap
  // on a narrow button, the copy later in this order wins.
  const TCellCopy copies[kPieceCount] = {
      plain(kPieceLeftTop, rows(kPieceLeftTop).first, rows(kPieceLeftTop).second, rect(kPieceLeftTop).left),
      repeated(kPieceTop, rows(kPieceTop).first, rows(kPieceTop).second),
      plain(kPieceRightTop, rows(kPieceRightTop).first, rows(kPieceRightTop).second,
            rightX),
      plain(kPieceRight, bandTop, bandBottom, rightX),
      plain(kPieceRightBottom, rows(kPieceRightBottom).first, rows(kPieceRightBottom).second,
            rightX),
      repeated(kPieceBottom, rows(kPieceBottom).first, rows(kPieceBottom).second),
      plain(kPieceLeftBottom, rows(kPieceLeftBottom).first, rows(kPieceLeftBottom).second, rect(kPieceLeftBottom).left),
      plain(kPieceLeft, bandTop, bandBottom, rect(kPieceLeft).left),
      repeated(kPieceCenter, bandTop, bandBottom),
  };
  for (const TCellCopy& c : copies) {
    // Rows stay rows: clip them to the skin (which is the button's height).
    const int32_t y0 = std::max(c.Y0, 0), y1 = std::min(c.Y1, H);
    if (y1 <= y0) continue;
    const TSysBitmap* source = sources[c.Piece];
    if (c.X1 <= c.X0) continue;
    if (c.Repeat) {
      // Middle column: every target column takes the piece's first column (a cell of negative
      // width copies nothing).
      const int32_t x0 = std::max(c.Dx, 0), x1 = std::min(c.Dx + c.Count, W);
      if (x1 <= x0) continue;
      for (int32_t y = y0; y < y1; ++y) {
        // Each row takes the pixel at the piece's first column, so the middle is stretched by
        // repeating one column rather than scaling.
        const uint32_t pixel = reinterpret_cast<const uint32_t*>(source->Row8(y))[c.X0];
        uint32_t* row = reinterpret_cast<uint32_t*>(bitmap->Row8(y));
        std::fill(row + x0, row + x1, pixel);
      }
    } else {
      int32_t sx = c.X0, dx = c.Dx, count = c.X1 - c.X0;
      // Clips the left edge. Example: dx -3, sx 0, count 10 gives sx 3, count 7, dx 0.
      if (dx < 0) {
        sx -= dx;
        count += dx;
        dx = 0;
      }
      count = std::min(count, W - dx);
      if (count <= 0) continue;
      for (int32_t y = y0; y < y1; ++y)
        std::memcpy(bitmap->Row8(y) + static_cast<size_t>(dx) * 4, source->Row8(y) + static_cast<size_t>(sx) * 4,
                    static_cast<size_t>(count) * 4);
    }
    // The continue test runs after each of the nine copies; a false answer drops the whole button
    // and returns null.
    if (test_ && !test_(testData_)) return nullptr;
  }
  // The shift is skipped when all three values are 0, leaving the pieces' pixels as they are.
  if (hue != 0 || saturation != 0 || lightness != 0)
    AdjustBitmapHSL(bitmap.get(), TRect{0, 0, W, H}, 0, lightness, saturation, hue);
  bitmap->_AddRef();
  return ImageFromBitmap(bitmap.get(), true, name);
}

// ---- producer host -----------------------------------------------------------------------------

TButtonProducerHost::TButtonProducerHost(TSkinPictureOpener opener, void* openerData, TButtonContinueTest test,
                                         void* testData, std::u16string cacheScope)
    : opener_(opener), openerData_(openerData), test_(test), testData_(testData), cacheScope_(std::move(cacheScope)) {}

// Matching ignores ASCII case, so "Blue" and "BLUE" share one producer; a new producer renders
// error pictures until LoadSkin succeeds.
TRef<TButtonProducer> TButtonProducerHost::GetProducer(const std::u16string& skinName) {
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());
  const std::u16string lower = Lower(skinName);
  for (const TRef<TButtonProducer>& p : producers_)
    if (Lower(p->SkinName) == lower) return p;
  TRef<TButtonProducer> producer = MakeRef<TButtonProducer>(opener_, openerData_, test_, testData_, cacheScope_);
  producer->SkinName = skinName;
  producers_.push_back(producer);
  return producer;
}

void TButtonProducerHost::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(ButtonLock());
    // Cleared under the lock so no GetProducer walks the list while it empties.
    producers_.clear();
  }
  TRefObject::Dispose();
}

// ---- process-wide state ------------------------------------------------------------------------

std::recursive_mutex& ButtonLock() {
  // A function-local static, so it is built on first use and exists before any other code in the
  // unit takes it.
  static std::recursive_mutex lock;
  return lock;
}

int32_t ButtonCacheCount() {
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());
  return gCache ? static_cast<int32_t>(gCache->Pictures.size()) : 0;
}

void InitButtonGenerator2() {
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());
  // Repeated calls keep the existing cache.
  if (!gCache) {
    gCache = new TPieceCache;
    gCache->Pictures.reserve(200);
  }
}

void DoneButtonGenerator2() {
  TPieceCache* cache = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(ButtonLock());
    // The cache is detached under the lock and deleted outside it; later renders see null and
    // answer error pictures.
    cache = std::exchange(gCache, nullptr);
  }
  delete cache;
}
