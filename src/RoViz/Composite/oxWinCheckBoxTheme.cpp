/*
 * Styled check-box and radio-button themes: keys become "button" part states and are drawn through
 * DrawThemedPart into A8R8G8B8 bitmaps on the face colour. Both themes time their fades with
 * MarkAnimation, and every call defers to the classic theme while styles are off.
 */
#include "RoViz/Composite/oxWinCheckBoxTheme.h"

#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

bool Themed() { return ThemeServices().ThemesEnabled(); }

int32_t StateStep(const std::u16string& key) {
  const uint8_t flags = MarkKeyFlags(key);
  // The first set bit wins: flags with bit 1 give 3, else bit 4 gives 2, else bit 2 gives 1. Flags
  // 6 give 2.
  return (flags & 1) ? 3 : (flags & 4) ? 2 : (flags & 2) ? 1 : 0;
}

TRef<TImage> DrawMark(TControlStyles* styles, int32_t part, int32_t state, TSize size) {
  // An empty size gives no image; a failed drawing still returns the cleared picture.
  if (size.cx < 1 || size.cy < 1) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
  DrawThemedPart(bitmap.get(), tcButton, part, state, styles->FaceColor, TRect{0, 0, size.cx, size.cy});
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

TCheckBoxTheme* AllocCheck(TControlStyles* styles) {
  auto* theme = new TWinCheckBoxTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

TRadioButtonTheme* AllocRadio(TControlStyles* styles) {
  auto* theme = new TWinRadioButtonTheme(styles);
  theme->AfterConstruction();
  return theme;
}

}  // namespace

bool MarkAnimation(bool checkChanged, uint8_t oldFlags, uint8_t newFlags, int32_t& duration) {
  duration = 0;
  if (checkChanged) {
    duration = 50;
    return true;
  }
  if (oldFlags == newFlags) return false;
  const uint8_t added = newFlags & ~oldFlags, removed = oldFlags & ~newFlags;
  // Old 0 to new 2 adds only bit 2, giving 500 ms; old 0 to new 6 adds 6, giving 50 ms.
  duration = ((added && added != 2) || (removed && removed != 2)) ? 50 : 500;
  return true;
}

int32_t CheckBoxPartState(const std::u16string& key) {
  const uint8_t check = CheckKeyState(key);
  // Check state 2 adds 4 and check state 1 adds 8: check 2 with step 1 gives 1+4+1 = 6.
  return 1 + (check == 2 ? 4 : check == 1 ? 8 : 0) + StateStep(key);
}

// Checked radios take states 5 to 8, and unchecked ones take 1 to 4.
int32_t RadioPartState(const std::u16string& key) { return 1 + (RadioKeyChecked(key) ? 4 : 0) + StateStep(key); }

bool TWinCheckBoxTheme::GetAnimation(uint8_t oldState, uint8_t newState, int32_t& duration, uint8_t newFlags,
                                     uint8_t oldFlags) {
  if (!Themed()) return TCheckBoxTheme::GetAnimation(oldState, newState, duration, newFlags, oldFlags);
  // A changed check state alone decides a 50 ms fade, whatever the flags are.
  return MarkAnimation(oldState != newState, oldFlags, newFlags, duration);
}

TRef<TImage> TWinCheckBoxTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  if (!Themed()) return TCheckBoxTheme::DrawImage(key, size, offset);
  offset = TPoint{0, 0};
  return DrawMark(GetStyles(), 3, CheckBoxPartState(key), size);
}

bool TWinRadioButtonTheme::GetAnimation(bool oldChecked, bool newChecked, int32_t& duration, uint8_t newFlags,
                                        uint8_t oldFlags) {
  if (!Themed()) return TRadioButtonTheme::GetAnimation(oldChecked, newChecked, duration, newFlags, oldFlags);
  return MarkAnimation(oldChecked != newChecked, oldFlags, newFlags, duration);
}

TRef<TImage> TWinRadioButtonTheme::DrawImage(const std::u16string& key, TSize size, TPoint& offset) {
  if (!Themed()) return TRadioButtonTheme::DrawImage(key, size, offset);
  offset = TPoint{0, 0};
  return DrawMark(GetStyles(), 2, RadioPartState(key), size);
}

void InitWinCheckBoxTheme() { AllocCheckBoxTheme = &AllocCheck; }
void InitWinRadioButtonTheme() { AllocRadioButtonTheme = &AllocRadio; }
