/*
 * Loads an ini skin into a grid of tiled cells plus a row of button objects in one cell, lays them
 * out, and paints them into a 32-bit bar image. ReadSkin must succeed before SetUp does anything.
 * SetUp builds the objects, runs Layout and triggers the first full Redraw. Later state changes
 * collect a dirty rectangle through SetState and Invalidate, and Redraw repaints only that part
 * and reports it through OnImageChanged. Skin pictures are loaded once into TBmpCache, which also
 * owns every converted cut-out. A counted install routine sets up the bar factory at the end of
 * the file.
 */
#include "KavLib2/NavPanel/NavBar2.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/oxHSL.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

// Indexed by the kNavState* constants, so this order must match Button[s], Background[s] and
// Play[s].
constexpr const char16_t* kStateNames[4] = {u"Normal", u"Hover", u"Pressed", u"Disabled"};
// ActionCodeOf answers index + 1, so home is 1 and exit is 7. ReadSkin also accepts only these
// names after "Action-".
constexpr const char16_t* kKnownActions[7] = {u"home", u"backward", u"forward", u"pause",
                                              u"print", u"help", u"exit"};

// Treats inverted rectangles as empty too, which is what Intersect yields for rectangles that do
// not overlap.
bool Empty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

std::u16string ValueOf(TIniSection* section, const std::u16string& key) {
  return TIniList::ReadString(section, key, u"");
}

// "x,y,w,h" as (x, y, x + w, y + h); the count of values found is answered in count.
TRect ReadBounds(const std::u16string& text, const std::u16string& key, size_t& count) {
  // Each value passes the kNavMaxPixels check, so x + w is at most 16384 and cannot overflow. For
  // example, "10,20,30,40" gives (10, 20, 40, 60).
  const std::vector<std::u16string> values = SplitSkinValues(text);
  count = values.size();
  // Any count other than 4 gives an empty rectangle; the caller decides whether to refuse it.
  if (count != 4) return TRect{};
  int32_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = CheckSkinValue(SkinNumber(values[size_t(i)]), kNavMaxPixels, key);
  return TRect{v[0], v[1], v[0] + v[2], v[1] + v[3]};
}

// An object's bounds value: empty is an empty rectangle, any other count but 4 is refused.
TRect ReadObjectBounds(TIniSection* section, const std::u16string& key) {
  const std::u16string text = ValueOf(section, key);
  // A blank value is an empty rectangle, not a refusal.
  if (Trim(text).empty()) return TRect{};
  size_t count = 0;
  TRect bounds = ReadBounds(text, key, count);
  // Counts such as 3 or 5 are refused here.
  if (count != 4)
    AssertionFailed("Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But KAV "
                    "found only " + std::to_string(count) + " values.",
                    __FILE__, __LINE__);
  return bounds;
}

int64_t SumChecked(int64_t a, int64_t b, const std::u16string& key) {
  const int64_t sum = a + b;  // both at most a few million: no overflow in 64 bits
  // Keeps every layout sum within kNavMaxPixels, so narrowing it to int32 later keeps its value.
  if (sum > kNavMaxPixels || sum < -kNavMaxPixels) RefuseSkinValue(key);
  return sum;
}

}  // namespace

// ---- skin values ------------------------------------------------------------------------------

std::vector<std::u16string> SplitSkinValues(const std::u16string& text) {
  std::vector<std::u16string> values;
  // All-blank text gives no values. Otherwise k commas outside quotes give k + 1 values, empty
  // ones included, so "a,,b" gives three.
  if (Trim(text).empty()) return values;
  std::u16string current;
  bool quoted = false;
  for (char16_t c : text) {
    // The quote character itself stays in the value, so "a,b" in quotes followed by ",c" gives the
    // quoted "a,b" and c.
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      values.push_back(Trim(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  values.push_back(Trim(current));
  return values;
}

int64_t SkinNumber(const std::u16string& value) {
  const std::string text = WideToUtf8(Trim(value));
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // The leading "+" is skipped here because from_chars does not accept it.
  if (first != last && *first == '+') ++first;
  int64_t number = 0;
  auto [end, error] = std::from_chars(first, last, number);
  // Overflow saturates by sign: a 20-digit negative number gives the int64 minimum.
  if (error == std::errc::result_out_of_range)
    return first != last && *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  // Empty text or trailing characters give 0; "12px" is 0.
  if (error != std::errc() || end != last) return 0;
  return number;
}

void RefuseSkinValue(const std::u16string& key) {
  AssertionFailed("Value out of range in field \"" + WideToUtf8(key) + "\"", __FILE__, __LINE__);
}

int32_t CheckSkinValue(int64_t value, int64_t limit, const std::u16string& key) {
  if (value > limit || value < -limit) RefuseSkinValue(key);
  // The narrowing is exact because every caller's limit (kNavMaxPixels, kNavMaxGrid,
  // kNavMaxObjects) fits in int32.
  return int32_t(value);
}

int32_t ReadSkinPixels(TIniSection* section, const std::u16string& key) {
  return CheckSkinValue(SkinNumber(ValueOf(section, key)), kNavMaxPixels, key);
}

int32_t ReadSkinCount(TIniSection* section, const std::u16string& key, int32_t limit) {
  const int64_t count = SkinNumber(ValueOf(section, key));
  // Missing, non-numeric and negative counts become 0 without a refusal.
  if (count < 1) return 0;
  return CheckSkinValue(count, limit, key);
}

// ---- TCustomNavBar ----------------------------------------------------------------------------

TCustomNavBar::TCustomNavBar() : skinActions_(MakeRef<TStringList>()) { skinActions_->SetIgnoreCase(true); }

void TCustomNavBar::SetUp(std::span<const int32_t> buttons) { buttons_.assign(buttons.begin(), buttons.end()); }
void TCustomNavBar::SetVolumeLevel(double) {}
void TCustomNavBar::SetBarWidth(int32_t) {}
int32_t TCustomNavBar::FitToHeight(int32_t) { return 0; }
// The defaults do nothing; the skinned bar keeps them.
int32_t TCustomNavBar::SetBarScale(double) { return 0; }

TRef<TSysBitmap> TCustomNavBar::LoadImage(const std::u16string& path) {
  KAV_ASSERT(OnLoadImage, "OnLoadImage not Assigned");
  TRef<TSysBitmap> bitmap;
  OnLoadImage(this, path, bitmap);
  // A missing picture, or one with no pixels, gives no bitmap.
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return {};
  if (bitmap->PixelFormat == PixelFormatA8R8G8B8()) return bitmap;
  // A picture in any other pixel format is copied into a new A8R8G8B8 bitmap of the same size.
  TRef<TSysBitmap> converted = CreateSysBitmap(bitmap->Width, bitmap->Height, PixelFormatA8R8G8B8());
  converted->CopyPixels(TRect{0, 0, bitmap->Width, bitmap->Height}, bitmap.get(), TPoint{0, 0});
  return converted;
}

void TCustomNavBar::Dispose() {
  // Releases the pictures and the action list before the base class disposes.
  barImage_.reset();
  cornerImage_.reset();
  skinActions_.reset();
  TRefObject::Dispose();
}

// ---- TNavCells, TBmpCache ---------------------------------------------------------------------

void TNavCells::Reset(int32_t cols, int32_t rows) {
  cols_ = cols;
  rows_ = rows;
  // Negative counts give an empty grid, and Cell then answers null for every position.
  cells_.assign(size_t(std::max(0, cols)) * size_t(std::max(0, rows)), TNavCell{});
}

TNavCell* TNavCells::Cell(int32_t column, int32_t row) {
  if (column < 1 || column > cols_ || row < 1 || row > rows_) return nullptr;
  // Row-major: with 3 columns, cell (2, 2) is entry 1 × 3 + 1 = 4.
  return &cells_[size_t(row - 1) * size_t(cols_) + size_t(column - 1)];
}

TBmpCache::TBmpCache() : list_(MakeRef<TStringList>()) { list_->SetSorted(true); }

TBmpCache::~TBmpCache() { Clear(); }

void TBmpCache::Clear() {
  if (list_) list_->ClearWithObjects(true);
}

TBmpCacheItem* TBmpCache::Find(const std::u16string& name, const std::function<TRef<TSysBitmap>()>& load) {
  // Lower-casing the key makes "Bar.PNG" and "bar.png" share one item.
  const std::u16string key = LowerCase(name);
  int32_t index = 0;
  if (list_->FindText(key, index)) {
    auto* item = static_cast<TBmpCacheItem*>(list_->GetObject(index));
    KAV_ASSERT(item, "TBmpCache: entry without an item");
    return item;
  }
  TRef<TBmpCacheItem> item = MakeRef<TBmpCacheItem>();
  TBmpCacheItem* raw = item.get();
  // The list takes the item through detach, so the item lives until Clear.
  list_->AddObject(key, item.detach());
  // A failed load leaves Source null but the item stays cached, so the file is not tried again.
  raw->Source = load();
  return raw;
}

// ---- TNavBar ----------------------------------------------------------------------------------

TNavBar::TNavBar() : knownActions_(MakeRef<TStringList>()) {
  // Ignoring case and keeping the list sorted let FindText in ReadSkin match "Action-Home" as well
  // as "action-home".
  knownActions_->SetIgnoreCase(true);
  knownActions_->SetSorted(true);
  for (const char16_t* name : kKnownActions) knownActions_->Add(name);
}

uint8_t TNavBar::ActionCodeOf(const std::u16string& name) {
  const std::u16string lower = LowerCase(name);
  for (uint8_t i = 0; i < 7; ++i)
    if (lower == kKnownActions[i]) return uint8_t(i + 1);
  return 0;
}

// Empties everything ReadSkin and SetUp fill, the picture cache included, so stale textures cannot
// survive into a new skin.
void TNavBar::Reset() {
  objects_.clear();
  cells_.Reset(0, 0);
  cache_.Clear();
  if (skinActions_) skinActions_->Clear();
  barImage_.reset();
  ini_.reset();
  cols_ = rows_ = naturalWidth_ = naturalHeight_ = 0;
  objectColumn_ = objectRow_ = 0;
  for (int32_t& offset : offsets_) offset = 0;
  dirty_ = TRect{};
  pressedIndex_ = -1;
  pressing_ = inside_ = loaded_ = false;
}

void TNavBar::Dispose() {
  Reset();
  knownActions_.reset();
  TCustomNavBar::Dispose();
}

TNavTexture TNavBar::Texture(const std::u16string& file, const TRect& bounds, TNavConversion conversion) {
  // The cache key is the bare file name, while the picture is loaded from folder_ + file.
  if (file.empty()) return {};
  const std::u16string path = folder_.empty() ? file : folder_ + file;
  TBmpCacheItem* item = cache_.Find(file, [&] { return LoadImage(path); });
  TSysBitmap* source = item->Source.get();
  if (!source) return {};
  // Plain textures keep the bounds exactly as read, without clipping.
  if (conversion == kNavPlain) return TNavTexture{source, bounds};
  TRect part = bounds;
  // For example, bounds (10, 0, 30, 20) on a 25-px-wide picture clip to (10, 0, 25, 20), giving a
  // 15 × 20 cut-out at (0, 0, 15, 20).
  if (Empty(part) || !ClipRectToSize(part, source->Width, source->Height)) return {};
  const TRect size{0, 0, part.right - part.left, part.bottom - part.top};
  // A cut-out is reused only for the same clipped bounds and the same conversion.
  for (const TBmpCacheItem::TCutOut& cut : item->CutOuts)
    if (cut.Bounds == part && cut.Conversion == conversion) return TNavTexture{cut.Bitmap.get(), size};
  TRef<TSysBitmap> bitmap = CreateSysBitmap(size.right, size.bottom, PixelFormatA8R8G8B8());
  bitmap->CopyPixels(size, source, TPoint{part.left, part.top});
  // kNavGrey greys the cut-out; every other conversion, meaning kNavDisabled, greys and fades it.
  if (conversion == kNavGrey) {
    GrayscaleBitmap32(bitmap.get());
  } else {
    GrayscaleFadeBitmap32(bitmap.get());
  }
  TSysBitmap* raw = bitmap.get();
  // The cache item owns the cut-out, so the raw pointer returned stays valid until the cache is
  // cleared.
  item->CutOuts.push_back({part, conversion, std::move(bitmap)});
  return TNavTexture{raw, size};
}

void TNavBar::ReadSkin(TIniFile* ini, const std::u16string& folder) {
  // LoadCallback is called with the bar's address between the stages of loading.
  Reset();
  const intptr_t yield = reinterpret_cast<intptr_t>(this);
  LoadCallback(yield);
  // The ini is kept because SetUp reads [Objects] and [Action-*] from it later.
  ini_ = TRef<TIniFile>::Share(ini);
  folder_ = folder;
  // With no ini, loaded_ stays false, so SetUp and Redraw do nothing.
  if (!ini) return;
  for (TIniSection* section : ini->Sections->Members()) {
    const std::u16string name = Trim(Utf8ToWide(section->Name));
    // Only sections whose trimmed name is longer than "Action-" and starts with it, in any case,
    // are considered.
    if (name.size() <= 7 || LowerCase(name.substr(0, 7)) != u"action-") continue;
    const std::u16string action = name.substr(7);
    int32_t index = 0;
    // Known actions are added in the order their sections appear, in the skin's spelling; SetUp's
    // button indexes refer to this order.
    if (knownActions_->FindText(action, index)) skinActions_->Add(action);
  }
  LoadCallback(yield);

  TIniSection* common = ini->FindSection(u"Common");
  const double scale = TIniItem::GetFloat(common ? common->Find(u"RecommendedScale") : nullptr, 8.0);
  // A missing or non-finite RecommendedScale falls back to 8.
  RecommendedScale = std::isfinite(scale) ? float(scale) : 8.0f;
  cols_ = ReadSkinCount(common, u"ColsCount", kNavMaxGrid);
  rows_ = ReadSkinCount(common, u"RowsCount", kNavMaxGrid);

  TIniSection* withObjects = ini->FindSection(u"CellWithObjects");
  const char16_t* offsetKeys[4] = {u"LeftOffset", u"TopOffset", u"RightOffset", u"BottomOffset"};
  for (int i = 0; i < 4; ++i) offsets_[i] = ReadSkinPixels(withObjects, offsetKeys[i]);
  const std::vector<std::u16string> cell = SplitSkinValues(ValueOf(withObjects, u"Cell"));
  // Cell must hold exactly two values, "column,row".
  if (cell.size() != 2) AssertionFailed("Incorrect number of parameters in field \"Cell\"", __FILE__, __LINE__);
  // Anything outside the grid is never used; clamping keeps the number an int.
  objectColumn_ = int32_t(std::clamp<int64_t>(SkinNumber(cell[0]), -1, kNavMaxGrid + 1));
  objectRow_ = int32_t(std::clamp<int64_t>(SkinNumber(cell[1]), -1, kNavMaxGrid + 1));
  LoadCallback(yield);

  cells_.Reset(cols_, rows_);
  for (int32_t c = 1; c <= cols_; ++c) {
    for (int32_t r = 1; r <= rows_; ++r) {
      const std::u16string name = u"Cell(" + IntToStr(c) + u":" + IntToStr(r) + u")";
      TIniSection* section = ini->FindSection(name);
      TNavCell* target = cells_.Cell(c, r);
      target->Repeat = LowerCase(ValueOf(section, u"TextureType")) == u"repeat";
      size_t count = 0;
      const TRect bounds = ReadBounds(ValueOf(section, u"Bounds"), u"Bounds", count);
      // Every grid cell needs a Bounds value with four numbers; an empty value counts 0 values and
      // is refused.
      if (count != 4)
        AssertionFailed("Incorrect number of parameters in field \"Bounds\" in [" + WideToUtf8(name) + "]", __FILE__,
                        __LINE__);
      target->Texture = Texture(ValueOf(section, u"flnm_Texture"), bounds, kNavPlain);
      // Cell sizes come from the bounds as written, not from the picture.
      target->Width = bounds.right - bounds.left;
      target->Height = bounds.bottom - bounds.top;
    }
  }
  LoadCallback(yield);
  // Set only after every stage has finished.
  loaded_ = true;
}

void TNavBar::SetUp(std::span<const int32_t> buttons) {
  TCustomNavBar::SetUp(buttons);
  // Without a loaded skin, only the button list is kept.
  if (!loaded_ || !ini_) return;
  TIniSection* objectsSection = ini_->FindSection(u"Objects");
  // Never builds more objects than there are buttons, even when Count is larger.
  const int32_t count = std::min<int64_t>(ReadSkinCount(objectsSection, u"Count", kNavMaxObjects),
                                          int64_t(buttons_.size()));
  TNavObjects objects(size_t(std::max(0, count)));
  for (int32_t i = 0; i < count; ++i) {
    TNavObject& object = objects[size_t(i)];
    TIniSection* section = ini_->FindSection(u"Object" + IntToStr(i + 1));
    object.ShiftPressed = ReadSkinPixels(section, u"ShiftPressed");
    object.GrayNormal = TIniList::ReadBool(section, u"GrayNormal", false);
    object.GrayDisabled = TIniList::ReadBool(section, u"GrayDisabled", false);
    object.Left = ReadSkinPixels(section, u"Left");
    object.Top = ReadSkinPixels(section, u"Top");
    object.Space = ReadSkinPixels(section, u"Space");
    const int32_t index = buttons_[size_t(i)];
    // A button index outside SkinActions gives no action section, so the object gets action code 0
    // and empty textures.
    TIniSection* action = index >= 0 && index < skinActions_->GetCount()
                              ? ini_->FindSection(u"Action-" + skinActions_->Get(index))
                              : nullptr;
    object.ActionCode = ActionCodeOf(ValueOf(action, u"ActionType"));
    object.ActionText = ValueOf(action, u"Action");
    for (int s = 0; s < 4; ++s) {
      const std::u16string state = kStateNames[s];
      const TRect bounds = ReadObjectBounds(action, u"BtnTexture" + state + u"Bounds");
      TNavConversion conversion = kNavPlain;
      if (s == kNavStateNormal && object.GrayNormal) conversion = kNavGrey;
      if (s == kNavStateDisabled && object.GrayDisabled) conversion = kNavDisabled;
      object.Button[s] = Texture(ValueOf(action, u"flnm_BtnTexture" + state), bounds, conversion);
      // A missing plain picture keeps its bounds, so the Normal bounds still give the button size
      // used to centre it in DrawObject.
      if (!object.Button[s].Bitmap) object.Button[s].Bounds = conversion == kNavPlain ? bounds : TRect{};
    }
    // Play textures exist only when a NormalPlay file is named. Each state is cut with the bounds
    // already stored in Button[s].
    if (!ValueOf(action, u"flnm_BtnTextureNormalPlay").empty()) {
      object.HasPlayTextures = true;
      for (int s = 0; s < 4; ++s) {
        TNavConversion conversion = kNavPlain;
        if (s == kNavStateNormal && object.GrayNormal) conversion = kNavGrey;
        if (s == kNavStateDisabled && object.GrayDisabled) conversion = kNavDisabled;
        object.Play[s] = Texture(ValueOf(action, u"flnm_BtnTexture" + std::u16string(kStateNames[s]) + u"Play"),
                                 object.Button[s].Bounds, conversion);
      }
    }
    TRect normalBackground;
    for (int s = 0; s < 4; ++s) {
      const std::u16string state = kStateNames[s];
      const TRect bounds = ReadObjectBounds(action, u"BgTexture" + state + u"Bounds");
      if (s == kNavStateNormal) normalBackground = bounds;
      object.Background[s] = Texture(ValueOf(action, u"flnm_BgTexture" + state), bounds, kNavPlain);
    }
    // The object's size comes from the Normal background bounds; when those are missing it is 0 ×
    // 0, and Contains never hits the object.
    object.Width = normalBackground.right - normalBackground.left;
    object.Height = normalBackground.bottom - normalBackground.top;
  }
  // Objects are replaced wholesale, all in the Normal state, and then the whole natural size is
  // redrawn.
  objects_ = std::move(objects);
  Layout();
  dirty_ = TRect{0, 0, naturalWidth_, naturalHeight_};
  Redraw();
}

void TNavBar::Layout() {
  TNavCell* objectCell = cells_.Cell(objectColumn_, objectRow_);
  // The object cell's width is the left and right offsets plus each object's width and space. For
  // example, offsets of 4 and 4 with two objects 30 wide and spaced 5 give 78.
  int64_t cellWidth = int64_t(offsets_[0]) + offsets_[2];
  int64_t cellHeight = int64_t(offsets_[1]) + offsets_[3];
  if (!objects_.empty()) {
    for (const TNavObject& object : objects_) cellWidth = SumChecked(cellWidth, int64_t(object.Width) + object.Space, u"Space");
    // Only the first object's height is used for the row.
    cellHeight = SumChecked(cellHeight, objects_[0].Height, u"BgTextureNormalBounds");
  }
  CheckSkinValue(cellWidth, kNavMaxPixels, u"CellWithObjects");
  CheckSkinValue(cellHeight, kNavMaxPixels, u"CellWithObjects");
  if (objectCell) {
    objectCell->Width = int32_t(cellWidth);
    objectCell->Height = int32_t(cellHeight);
    if (!objects_.empty()) {
      // Widening the whole column and heightening the whole row keeps the grid rectangular.
      // objectCell is not null here, so these indexes are inside the grid.
      for (int32_t r = 1; r <= rows_; ++r) cells_.Cell(objectColumn_, r)->Width = int32_t(cellWidth);
      for (int32_t c = 1; c <= cols_; ++c) cells_.Cell(c, objectRow_)->Height = int32_t(cellHeight);
    }
  }
  int64_t x = 0, y = 0;
  if (cols_ >= 1 && rows_ >= 1) {
    for (int32_t c = 1; c <= cols_; ++c) {
      for (int32_t r = 1; r <= rows_; ++r) cells_.Cell(c, r)->Left = int32_t(x);
      // Column positions follow row 1's widths, and row positions follow column 1's heights.
      x = SumChecked(x, cells_.Cell(c, 1)->Width, u"Bounds");
    }
    for (int32_t r = 1; r <= rows_; ++r) {
      for (int32_t c = 1; c <= cols_; ++c) cells_.Cell(c, r)->Top = int32_t(y);
      y = SumChecked(y, cells_.Cell(1, r)->Height, u"Bounds");
    }
  }
  if (!objects_.empty()) {
    // When the object cell lies outside the grid, the objects start from the offsets alone at (0,
    // 0).
    const int64_t top = SumChecked(objectCell ? objectCell->Top : 0, offsets_[1], u"TopOffset");
    int64_t left = SumChecked(objectCell ? objectCell->Left : 0, offsets_[0], u"LeftOffset");
    for (TNavObject& object : objects_) {
      object.Top = int32_t(top);
      object.Left = int32_t(left);
      // Objects sit on one row, left to right, and all share the same top.
      left = SumChecked(left, int64_t(object.Width) + object.Space, u"Space");
    }
  }
  naturalWidth_ = int32_t(x);
  naturalHeight_ = int32_t(y);
}

void TNavBar::Invalidate(const TRect& rect) {
  if (Empty(rect)) return;
  // Keeps one bounding box of everything invalidated since the last Redraw.
  if (Empty(dirty_)) {
    dirty_ = rect;
    return;
  }
  dirty_ = TRect{std::min(dirty_.left, rect.left), std::min(dirty_.top, rect.top), std::max(dirty_.right, rect.right),
                 std::max(dirty_.bottom, rect.bottom)};
}

void TNavBar::SetState(TNavObject& object, uint8_t state) {
  // An unchanged state causes no repaint.
  if (object.State == state) return;
  TRect rect = object.Rect();
  // A pressed button is drawn shifted by ShiftPressed, so entering or leaving Pressed also covers
  // the shifted area.
  if (object.State == kNavStatePressed || state == kNavStatePressed) {
    rect.right += object.ShiftPressed;
    rect.bottom += object.ShiftPressed;
  }
  Invalidate(rect);
  object.State = state;
}

void TNavBar::DrawObject(TNavObject& object) {
  TSysBitmap* bar = barImage_.get();
  // The mask keeps the state index within 0..3.
  const int s = object.State & 3;
  const TNavTexture& background = object.Background[s];
  if (background.Bitmap)
    AlphaCompositeRect32(bar, TPoint{object.Left, object.Top}, TPoint{background.Bounds.left, background.Bounds.top},
                         background.Bitmap, TSize{object.Width, object.Height});
  const TRect& normal = object.Button[kNavStateNormal].Bounds;
  const int32_t w = normal.right - normal.left, h = normal.bottom - normal.top;
  // Centres the button using the Normal bounds' size. For example, a 40 × 30 object with a 20 × 20
  // button draws it at (10, 5) within the object.
  int32_t x = object.Left + (object.Width - w) / 2;
  int32_t y = object.Top + (object.Height - h) / 2;
  if (s == kNavStatePressed) {
    x += object.ShiftPressed;
    y += object.ShiftPressed;
  }
  // Play textures are used only while OnQueryPlaying answers that the show is not playing.
  const bool play = object.HasPlayTextures && OnQueryPlaying && !OnQueryPlaying(this);
  const TNavTexture& image = play ? object.Play[s] : object.Button[s];
  if (image.Bitmap && w > 0 && h > 0)
    AlphaCompositeRect32(bar, TPoint{x, y}, TPoint{image.Bounds.left, image.Bounds.top}, image.Bitmap, TSize{w, h});
}

void TNavBar::Redraw() {
  // Without a skin, a dirty area or grid cells, the dirty area is kept for later.
  if (!loaded_ || Empty(dirty_) || cols_ == 0 || rows_ == 0) return;
  if (naturalWidth_ < 1 || naturalHeight_ < 1) {
    dirty_ = TRect{};
    return;
  }
  // A new size needs a new bitmap and a full repaint.
  if (!barImage_ || barImage_->Width != naturalWidth_ || barImage_->Height != naturalHeight_) {
    barImage_.reset();
    barImage_ = CreateSysBitmap(naturalWidth_, naturalHeight_, PixelFormatA8R8G8B8());
    dirty_ = TRect{0, 0, naturalWidth_, naturalHeight_};
  }
  TSysBitmap* bar = barImage_.get();
  const TRect dirty = Intersect(dirty_, TRect{0, 0, naturalWidth_, naturalHeight_});
  // Cleared before drawing, so invalidations made during the callbacks below are kept for the next
  // Redraw.
  dirty_ = TRect{};
  if (Empty(dirty)) return;
  const intptr_t yield = reinterpret_cast<intptr_t>(this);
  // Zero alpha makes the dirty area transparent before it is repainted.
  SetBitmapAlpha(bar, dirty, 0);
  LoadCallback(yield);
  // With ShowBackground off, the cells stay transparent.
  if (ShowBackground) {
    for (int32_t c = 1; c <= cols_; ++c)
      for (int32_t r = 1; r <= rows_; ++r) {
        const TNavCell* cell = cells_.Cell(c, r);
        if (!cell->Texture.Bitmap) continue;
        const TRect rect{cell->Left, cell->Top, cell->Left + cell->Width, cell->Top + cell->Height};
        if (Empty(Intersect(rect, dirty))) continue;
        TileBitmapClipped32(bar, cell->Texture.Bitmap, rect, dirty, cell->Texture.Bounds);
      }
    LoadCallback(yield);
  }
  for (TNavObject& object : objects_)
    if (!Empty(Intersect(object.Rect(), dirty))) DrawObject(object);
  LoadCallback(yield);
  // The hue shift applies to everything drawn, but only inside the dirty area.
  AdjustBitmapHSL(bar, dirty, yield, 0, 0, Hue);
  if (OnImageChanged) OnImageChanged(this, dirty);
}

void TNavBar::UpdateTime(double) {
  if (OnQueryPlaying) {
    const bool playing = OnQueryPlaying(this);
    // Redraws on the first poll and on each change of the play state.
    if (playing != lastPlaying_ || firstPoll_) {
      for (TNavObject& object : objects_)
        if (object.HasPlayTextures) {
          Invalidate(object.Rect());
          break;
        }
      Redraw();
    }
    lastPlaying_ = playing;
  }
  firstPoll_ = false;
}

bool TNavBar::Inside(int32_t x, int32_t y) const {
  // Until the first Redraw creates the bar image, no point is inside.
  return barImage_ && x >= 0 && y >= 0 && x < barImage_->Width && y < barImage_->Height;
}

void TNavBar::MoveRule(uint32_t shift, int32_t x, int32_t y) {
  const bool inside = Inside(x, y);
  if (!pressing_ && !inside) {
    // On leaving the bar with nothing pressed, the non-disabled objects return to Normal only
    // once; inside_ guards this.
    if (inside_) {
      for (TNavObject& object : objects_)
        if (object.State != kNavStateDisabled) SetState(object, kNavStateNormal);
      Redraw();
    }
    inside_ = false;
    return;
  }
  // Moves with a button held that did not start a press on the bar are ignored.
  if ((shift & kNavShiftButtonHeld) && !pressing_) return;
  inside_ = true;
  for (size_t i = 0; i < objects_.size(); ++i) {
    TNavObject& object = objects_[i];
    if (object.State == kNavStateDisabled) continue;
    uint8_t state = kNavStateNormal;
    if (object.Contains(x, y)) {
      if (!pressing_) {
        state = kNavStateHover;
      } else if (int32_t(i) == pressedIndex_) {
        state = kNavStatePressed;
      }
    }
    SetState(object, state);
  }
  Redraw();
}

void TNavBar::MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) {
  switch (kind) {
    case kNavMouseDown: {
      if (button != kNavLeftButton || !Inside(x, y)) return;
      pressing_ = true;
      pressedIndex_ = -1;
      for (size_t i = 0; i < objects_.size(); ++i) {
        TNavObject& object = objects_[i];
        if (object.State == kNavStateDisabled) continue;
        // The first non-disabled object under the pointer wins; every other object goes to Normal.
        if (pressedIndex_ < 0 && object.Contains(x, y)) {
          pressedIndex_ = int32_t(i);
          SetState(object, kNavStatePressed);
        } else {
          SetState(object, kNavStateNormal);
        }
      }
      Redraw();
      return;
    }
    case kNavMouseMove:
      MoveRule(shift, x, y);
      return;
    case kNavMouseUp: {
      if (button != kNavLeftButton) return;
      if (!Inside(x, y)) inside_ = false;
      if (pressing_ && pressedIndex_ >= 0 && size_t(pressedIndex_) < objects_.size() && OnButtonClick) {
        const TNavObject& object = objects_[size_t(pressedIndex_)];
        // A click counts only when the left button is released over the same object that was
        // pressed, and that object is not disabled.
        if (object.State != kNavStateDisabled && object.Contains(x, y)) OnButtonClick(this, pressedIndex_);
      }
      pressing_ = false;
      pressedIndex_ = -1;
      // Recomputes hover and normal states now that the press is over.
      MoveRule(shift, x, y);
      return;
    }
    default:
      // Any kind other than move, down or up is refused.
      AssertionFailed("TNavBar.MouseEvent: unknown event kind " + std::to_string(kind), __FILE__, __LINE__);
  }
}

// ---- the bar factory ----------------------------------------------------------------------------

namespace {
std::atomic<TNavBarFactory> gNavBarFactory{nullptr};

// Ignores the style name.
TRef<TCustomNavBar> MakeNavBar(const std::u16string&) { return MakeRef<TNavBar>(); }
}  // namespace

TNavBarFactory NavBarFactory() { return gNavBarFactory.load(); }

// Answers the factory it replaced.
TNavBarFactory SetNavBarFactory(TNavBarFactory factory) { return gNavBarFactory.exchange(factory); }

TRef<TCustomNavBar> CreateNavBar(const std::u16string& name) {
  TNavBarFactory factory = gNavBarFactory.load();
  return factory ? factory(name) : TRef<TCustomNavBar>();
}

namespace {
int32_t gNavBarInit = 0;
}  // namespace

void InstallNavBarFactory() {
  // Only the first call installs; later calls only count.
  if (gNavBarInit++ != 0) return;
  SetNavBarFactory(&MakeNavBar);
}

void DoneNavBarFactory() {
  // Calls beyond the install count do nothing. Only the last one removes the factory, and only
  // while it is still MakeNavBar, so a factory installed in the meantime stays in place.
  if (gNavBarInit <= 0 || --gNavBarInit != 0) return;
  if (NavBarFactory() == &MakeNavBar) SetNavBarFactory(nullptr);
}
