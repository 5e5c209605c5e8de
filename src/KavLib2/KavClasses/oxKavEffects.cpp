/*
 * Builds transition effect records from their property entries. Each creator makes a TKavEffect of
 * its group with a fixed number of flags and fills them from characters of the entry's "action"
 * and "direction" texts or from single "1" keys. It also stores the numeric parameters and sets
 * VariantCount to the number of enabled combinations. A count below 1 yields null, so an effect
 * with nothing enabled is never returned. FindEffectCreator maps a lower-cased name to its
 * creator; the catalogue effect is made from a section instead and keeps a reference to it.
 */
#include "KavLib2/KavClasses/oxKavEffects.h"

#include <algorithm>

#include "KavLib2/Effects/oxKavEffectManager.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxTextUtils.h"

namespace {

// Flag i of the record comes from character positions[i] (1-based) of the text.
void SetFlagsFrom(TKavEffect& effect, size_t first, const std::u16string& text,
                  std::initializer_list<size_t> positions) {
  // A position past the end of the text gives 0. For example, "10" read at positions {1, 2, 3}
  // sets the flags 1, 0, 0, and an empty text clears them all.
  size_t i = first;
  for (size_t position : positions) {
    effect.Flags[i++] = position <= text.size() && text[position - 1] == u'1' ? 1 : 0;
  }
}

// Counts the set flags in the half-open range [from, to).
int32_t CountSet(const TKavEffect& effect, size_t from, size_t to) {
  return static_cast<int32_t>(std::count_if(effect.Flags.begin() + static_cast<ptrdiff_t>(from),
                                            effect.Flags.begin() + static_cast<ptrdiff_t>(to),
                                            [](uint8_t f) { return f != 0; }));
}

int32_t IntValue(TEffectProp* entry, const char16_t* key, int32_t fallback) {
  // The text is converted to UTF-8 and parsed; an unreadable value gives the fallback.
  return ini_text::ToIntDef(ini_text::ToUtf8(entry->Value(key)), fallback);
}

double FloatValue(TEffectProp* entry, const char16_t* key, double fallback) {
  return ini_text::ToFloatDef(ini_text::ToUtf8(entry->Value(key)), fallback);
}

// Only the exact text "1" counts as set.
bool SingleFlag(TEffectProp* entry, const char16_t* key) { return entry->Value(key) == u"1"; }

// "checked" is read from the entry's own node.
bool OwnChecked(TEffectProp* entry) { return TIniItem::GetBool(entry->Node->FindBytes("checked"), true); }

TRef<TKavEffect> Make(int32_t group, size_t flags) {
  TRef<TKavEffect> effect = MakeRef<TKavEffect>(group);
  // Every flag starts at 0, so flags a creator does not fill stay off.
  effect->Flags.assign(flags, 0);
  return effect;
}

TRef<TKavEffect> Finish(TRef<TKavEffect> effect, int32_t variants) {
  // Nothing enabled gives null, which drops the effect.
  if (variants < 1) return nullptr;
  effect->VariantCount = variants;
  return effect;
}

// Gates and page: eight direction characters in order.
TRef<TKavEffect> EightDirections(int32_t group, TEffectProp* entry) {
  if (!entry) return nullptr;
  TRef<TKavEffect> effect = Make(group, 8);
  SetFlagsFrom(*effect, 0, entry->Value(u"direction"), {1, 2, 3, 4, 5, 6, 7, 8});
  effect->SetSmooth(FloatValue(entry, u"smoothline", 0));
  return Finish(effect, CountSet(*effect, 0, 8));
}

// Push, slide and swap: direction characters 2, 1, 3, 4.
TRef<TKavEffect> FourDirections(int32_t group, TEffectProp* entry) {
  if (!entry) return nullptr;
  TRef<TKavEffect> effect = Make(group, 4);
  // Flag 0 comes from character 2 and flag 1 from character 1. The variant count is left to the
  // caller's Finish.
  SetFlagsFrom(*effect, 0, entry->Value(u"direction"), {2, 1, 3, 4});
  return effect;
}

}  // namespace

TKavEffect::TKavEffect(int32_t group) : Group(group) {}

// Values below 0.1 become 0.001: 0.05 gives 0.001, while 0.35 is kept.
void TKavEffect::SetSmooth(double value) { Smooth = value >= 0.1 ? value : 0.001; }

void TKavEffect::SetSection(TIniSection* section) {
  // The new section is referenced before the old one is given up, so passing the section already
  // held does not drop its last reference first.
  if (section) section->_AddRef();
  FreeAndNil(Section);
  Section = section;
}

TRef<TKavEffect> TKavEffect::Clone() const {
  TRef<TKavEffect> copy = MakeRef<TKavEffect>(Group);
  copy->IntParams = IntParams;
  copy->FloatParams = FloatParams;
  copy->Flags = Flags;
  copy->Name = Name;
  copy->SetSmooth(Smooth);
  // The copy shares the section by taking its own reference through SetSection.
  copy->SetSection(Section);
  return copy;
}

void TKavEffect::Dispose() {
  FreeAndNil(Section);
  TRefObject::Dispose();
}

void TKavFilter::Dispose() {
  Effect.reset();
  DrawFilter.reset();
  TFilterParams::Dispose();
}

TRef<TKavEffect> CreateDissolveEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TRef<TKavEffect> effect = Make(kGroupDissolve, 1);
  // "checked" defaults to true when the key is missing.
  effect->Flags[0] = OwnChecked(entry) ? 1 : 0;
  return Finish(effect, effect->Flags[0]);
}

TRef<TKavEffect> CreateHourhandEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TRef<TKavEffect> effect = Make(kGroupHourhand, 11);
  SetFlagsFrom(*effect, 0, entry->Value(u"action"), {1, 2});
  SetFlagsFrom(*effect, 2, entry->Value(u"direction"), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  effect->FloatParams = {static_cast<float>(FloatValue(entry, u"offset", 0))};
  effect->SetSmooth(FloatValue(entry, u"smoothline", 0.35));
  // Variants are actions times directions; for example, both actions with 3 directions gives 6.
  return Finish(effect, CountSet(*effect, 0, 2) * CountSet(*effect, 2, 11));
}

TRef<TKavEffect> CreateShapesEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TRef<TKavEffect> effect = Make(kGroupShapes, 5);
  SetFlagsFrom(*effect, 0, entry->Value(u"action"), {1, 2});
  SetFlagsFrom(*effect, 2, entry->Value(u"direction"), {1, 2, 3});
  // The centre defaults to 50, 50.
  effect->IntParams = {IntValue(entry, u"centerx", 50), IntValue(entry, u"centery", 50)};
  effect->SetSmooth(FloatValue(entry, u"smoothline", 0));
  return Finish(effect, CountSet(*effect, 0, 2) * CountSet(*effect, 2, 5));
}

TRef<TKavEffect> CreateGatesEffect(TEffectProp* entry) { return EightDirections(kGroupGates, entry); }

TRef<TKavEffect> CreatePageEffect(TEffectProp* entry) { return EightDirections(kGroupPage, entry); }

TRef<TKavEffect> CreateMosaicEffect(TEffectProp* entry) {
  TRef<TKavEffect> effect = Make(kGroupMosaic, 1);
  // A null entry still yields an enabled mosaic with 1 column, 1 row and appearance 0.
  effect->Flags[0] = !entry || OwnChecked(entry) ? 1 : 0;
  effect->IntParams = {entry ? IntValue(entry, u"cols", 1) : 1, entry ? IntValue(entry, u"rows", 1) : 1,
                       entry ? IntValue(entry, u"appearence", 0) : 0};
  return Finish(effect, effect->Flags[0]);
}

TRef<TKavEffect> CreatePushEffect(TEffectProp* entry) {
  TRef<TKavEffect> effect = FourDirections(kGroupPush, entry);
  // A null entry gives null.
  return effect ? Finish(effect, CountSet(*effect, 0, 4)) : nullptr;
}

TRef<TKavEffect> CreateSlideEffect(TEffectProp* entry) {
  TRef<TKavEffect> effect = FourDirections(kGroupSlide, entry);
  return effect ? Finish(effect, CountSet(*effect, 0, 4)) : nullptr;
}

TRef<TKavEffect> CreateCurlingEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TRef<TKavEffect> effect = Make(kGroupCurling, 12);
  SetFlagsFrom(*effect, 0, entry->Value(u"action"), {1, 2});
  // The direction is the entry's own, not resolved through its references.
  SetFlagsFrom(*effect, 2, entry->OwnValue(u"direction"), {8, 7, 6, 5, 4, 3, 2, 1});
  effect->Flags[10] = SingleFlag(entry, u"usecolor") ? 1 : 0;
  effect->Flags[11] = SingleFlag(entry, u"usevolume") ? 1 : 0;
  const TColor32 color = StrToColor32(entry->Value(u"color"), kDefaultColor32);
  // Swaps the red and blue bytes: 0x00112233 becomes 0x00332211.
  const TColorRef colorRef = ((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16);
  effect->IntParams = {IntValue(entry, u"pipe", 1), static_cast<int32_t>(colorRef)};
  effect->FloatParams = {static_cast<float>(FloatValue(entry, u"radius", 0)),
                         static_cast<float>(FloatValue(entry, u"3dvolume", 0.125))};
  // Counts actions times the eight directions in flags 2..9; the colour and volume flags are not
  // counted.
  return Finish(effect, CountSet(*effect, 0, 2) * CountSet(*effect, 2, 10));
}

TRef<TKavEffect> CreateFlipEffect(TEffectProp* entry) {
  if (!entry) return nullptr;
  TRef<TKavEffect> effect = Make(kGroupFlip, 6);
  SetFlagsFrom(*effect, 0, entry->Value(u"direction"), {2, 1, 3, 4});
  effect->Flags[4] = SingleFlag(entry, u"spin_center") ? 1 : 0;
  effect->Flags[5] = SingleFlag(entry, u"nonlinear_speed") ? 1 : 0;
  effect->FloatParams = {static_cast<float>(FloatValue(entry, u"3dvolume", 0.5))};
  // Only the four directions count; the spin and speed flags do not add variants.
  return Finish(effect, CountSet(*effect, 0, 4));
}

TRef<TKavEffect> CreateSwapEffect(TEffectProp* entry) {
  TRef<TKavEffect> effect = FourDirections(kGroupSwap, entry);
  if (!effect) return nullptr;
  // The defaults are depth 4, distance 1 and angle 60.
  effect->FloatParams = {static_cast<float>(FloatValue(entry, u"depth", 4.0)),
                         static_cast<float>(FloatValue(entry, u"distance", 1.0)),
                         static_cast<float>(FloatValue(entry, u"angle", 60.0))};
  return Finish(effect, CountSet(*effect, 0, 4));
}

TRef<TKavEffect> CreateCatalogueEffect(TIniSection* section) {
  TRef<TKavEffect> effect = Make(kGroupCatalogue, 1);
  // A catalogue effect always has exactly one variant.
  effect->Flags[0] = 1;
  effect->SetSection(section);
  return Finish(effect, 1);
}

TEffectCreator FindEffectCreator(const std::u16string& name) {
  static const struct {
    const char16_t* name;
    TEffectCreator creator;
  } kCreators[] = {
      {u"dissolve", CreateDissolveEffect}, {u"hourhand", CreateHourhandEffect},
      {u"shapes", CreateShapesEffect},     {u"gates", CreateGatesEffect},
      {u"page", CreatePageEffect},         {u"mosaic", CreateMosaicEffect},
      {u"push", CreatePushEffect},         {u"slide", CreateSlideEffect},
      {u"curling", CreateCurlingEffect},   {u"flip", CreateFlipEffect},
      {u"swap", CreateSwapEffect},
  };
  // The table names are lower case, so the match ignores case; an unknown name, including
  // "catalogue", gives null.
  const std::u16string lower = LowerCase(name);
  for (const auto& entry : kCreators)
    if (lower == entry.name) return entry.creator;
  return nullptr;
}
