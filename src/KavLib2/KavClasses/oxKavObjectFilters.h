// Object filters: the base of the colour filters and modifiers that hang on a slide object,
// kept in the project as ini object nodes and linked into chains.
//
// A filter is tied to its node by the node's "id" (a GUID text) and follows the node's
// revision "$rev": LoadFromNode re-reads a node only while both match, so a node that another
// writer changed makes the caller build a new filter. Editing through SetParamText bumps the
// revision and writes it back. Preparation (reading the parameters into working values) runs
// once per revision.
//
// Chains: a filter owns the next one; the head owns the chain. Chain walks are iterative, so a
// chain of any length is released and walked without deep recursion.
//
// Pixels: filters work on 32-bit pixel rows (bytes blue, green, red, alpha) described by a
// TFilterPixels view, so any bitmap that holds such rows (in practice the colour-lookup bitmap
// of an object) can be filtered. Every pixel a filter touches gets alpha 255. A filter maps
// colours and never looks at neighbouring pixels.
//
// Generators: the registered filter types ("Levels", "Colorization", "BrightContrast", "HSL",
// "Colorisation2", "Colorisation3", "Invert") made by CreateObjectFilter from a node whose
// name is the type name (compared without case). Their parameter descriptors are shared,
// cached arrays, dropped when the translation language changes.
//
// Filters are used by one thread at a time (the thread that builds or draws the slide); the
// registry and the descriptor cache may be used from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TIniObject;

// A writable view of 32-bit pixel rows: Height rows of Width pixels, Pitch bytes apart.
struct TFilterPixels {
  uint8_t* Bits = nullptr;
  int32_t Pitch = 0;   // bytes from one row to the next
  int32_t Width = 0;   // pixels in a row
  int32_t Height = 0;  // rows of the whole bitmap
  uint8_t* Row(int32_t y) const { return Bits + static_cast<ptrdiff_t>(y) * Pitch; }
};

// Parameter descriptor, one per parameter, for an editor.
struct TFilterParamInfo {
  static constexpr uint8_t kNumber = 1;
  static constexpr uint8_t kColor = 3;
  static constexpr uint8_t kChoice = 4;

  std::string Key;             // the parameter's key in the filter's node
  std::u16string DisplayName;
  uint8_t Kind = kNumber;
  double Minimum = 0.0;
  double Maximum = 0.0;
  double Default = 0.0;
  std::vector<std::u16string> ChoiceValues;  // texts stored in the node
  std::vector<std::u16string> ChoiceTexts;   // texts shown, parallel to the values
};
using TFilterParamInfoArray = std::vector<TFilterParamInfo>;

class TObjectFilter : public TRefObject {
 public:
  std::string Id;                  // GUID text tying the filter to its node
  TIniObject* Node = nullptr;      // not owned
  TObjectFilter* Next = nullptr;   // owned
  int64_t Revision = 0;            // the node's "$rev" when taken
  int64_t PreparedStamp = 0;       // Revision + 1 at the last preparation
  std::u16string Name;             // display name
  bool Inactive = false;           // the last preparation failed
  bool Disabled = false;

  // Slot 1: filters the first height rows and width pixels (both cut to the view); nothing
  // here.
  virtual void Apply(const TFilterPixels& pixels, int32_t width, int32_t height);
  // Slot 2: the filter's value (modifiers); 0 here.
  virtual double GetValue();
  // Slot 3: reads the parameters from the node; true when the filter can work.
  virtual bool Prepare() = 0;
  // Slot 4: the next filter's answer (0 at the end of the chain); 0 and 1 are the booleans,
  // modifiers answer 2.
  virtual int32_t IsActive();
  // Slot 5.
  virtual int32_t GetParamCount();
  // Slot 6: the descriptors (empty here).
  virtual void GetParamInfo(TFilterParamInfoArray& info);
  // Slot 7: the display name.
  virtual void GetName(std::u16string& text);
  // Slot 8: the value of parameter index in the node; the choice text for a choice; empty for
  // an index outside the descriptors.
  virtual void GetParamText(int32_t index, std::u16string& text);
  // Slot 9: stores a parameter; answers the number of changes (0 or 1) and bumps the revision
  // on a change.
  virtual int32_t SetParamText(int32_t index, const std::u16string& text);

  // Takes the node (first load) or accepts it again; false when the node is not this filter's
  // (another id, or a "$rev" another writer changed). Re-prepares when the revision moved.
  bool LoadFromNode(TIniObject* node);
  // Adds 1 to the revision and writes it as the node's "$rev" (nothing without a node).
  void BumpRevision();

 protected:
  // Slot 0: releases the rest of the chain.
  void Dispose() override;
};

// first->Next = second, answering first; with no first, second.
TObjectFilter* LinkFilter(TObjectFilter* first, TObjectFilter* second);
// Relinks the chain backwards; answers the new head.
TObjectFilter* ReverseFilterChain(TObjectFilter* head);
// Clears the filter's link and hands its former next (with its reference) to the caller;
// none for an empty variable.
TObjectFilter* DetachNextFilter(TObjectFilter* filter);
// Releases the filter (and with it the chain) and clears the variable.
void FreeFilterChain(TObjectFilter*& head);
// Applies the enabled filters from the tail back to the head.
void ApplyFilterChain(TObjectFilter* head, const TFilterPixels& pixels, int32_t width,
                      int32_t height);
// The value of the enabled filter nearest the head; false (value untouched) when none is.
bool EvalFilterChainDouble(TObjectFilter* head, double& value);
bool EvalFilterChainSingle(TObjectFilter* head, float& value);
// Decimal text of the sum of the chain's revisions; empty when the sum is not above 0.
std::u16string FilterChainStamp(const TObjectFilter* head);

// Fills a descriptor: the display name is translated ("Objects", "filteropt_" + name, name),
// name being the display name or, when empty, the key.
void MakeFilterParamInfo(TFilterParamInfo& record, const std::string& key,
                         const std::u16string& displayName, double def, double maximum,
                         double minimum, uint8_t kind);

// ---- generators ------------------------------------------------------------------------------

// Per channel v -> clamp(round(v * gain + offset), 0, 255); node keys "k" (gain, default 1)
// and "d" (offset in units of 255, default 0). Not registered; the base of brightness and
// contrast and of inversion. Linear generators copy the first row into the rows from height
// to the bitmap's last, so a one-row call fills a bitmap whose rows are all alike.
class TLinearGenerator : public TObjectFilter {
 public:
  float Gain[3] = {1.0f, 1.0f, 1.0f};  // blue, green, red
  float Offset[3] = {0.0f, 0.0f, 0.0f};

  void Apply(const TFilterPixels& pixels, int32_t width, int32_t height) override;
  bool Prepare() override;
};

// "BrightContrast": "Bright" and "Contrast", integers -100..100.
class TBrightContrastGenerator : public TLinearGenerator {
 public:
  bool Prepare() override;
  int32_t GetParamCount() override;
  void GetParamInfo(TFilterParamInfoArray& info) override;
};

// "Invert": 255 - v.
class TInvertColor : public TLinearGenerator {
 public:
  bool Prepare() override;
};

// "Levels": "Min" 0..255, "Med" -100..100 (the gamma), "Max" 0..255. Channels at or below Min,
// and every channel when Min is above Max, give the output low.
class TLevelsGenerator : public TObjectFilter {
 public:
  uint8_t InputMin = 0;
  double Gamma[3] = {1.0, 1.0, 1.0};
  double Scale[3] = {1.0, 1.0, 1.0};
  uint8_t OutLow[3] = {0, 0, 0};
  uint8_t OutHigh[3] = {255, 255, 255};

  void Apply(const TFilterPixels& pixels, int32_t width, int32_t height) override;
  bool Prepare() override;
  int32_t GetParamCount() override;
  void GetParamInfo(TFilterParamInfoArray& info) override;
};

// "Colorization": blends each channel toward the colour scaled by the pixel's luminance (a
// colour byte of 128 keeps the grey value); "Color" (a colour text) and "Amount" 0..100.
// The family's name shows the node's "Preset", and an edit removes the preset.
class TColorizationGenerator : public TObjectFilter {
 public:
  float Amount = 1.0f;  // 0..1
  uint8_t ColorB = 0, ColorG = 0, ColorR = 0;

  void Apply(const TFilterPixels& pixels, int32_t width, int32_t height) override;
  bool Prepare() override;
  int32_t IsActive() override { return 1; }
  int32_t GetParamCount() override;
  void GetParamInfo(TFilterParamInfoArray& info) override;
  void GetName(std::u16string& text) override;
  // The base operation; a change also removes "Preset" and answers the count plus 1.
  int32_t SetParamText(int32_t index, const std::u16string& text) override;

 protected:
  // The target of one channel (colour byte c, source channel v, luminance y).
  virtual int32_t Target(int32_t c, int32_t v, int32_t y) const;
};

// "Colorisation2": blends toward colour x channel / 256.
class TColorMultiply : public TColorizationGenerator {
 protected:
  int32_t Target(int32_t c, int32_t v, int32_t y) const override;
};

// "Colorisation3": blends toward min(255, colour x channel / 128).
class TDoubleColorMultiply : public TColorizationGenerator {
 protected:
  int32_t Target(int32_t c, int32_t v, int32_t y) const override;
};

// "HSL": "Hue" -180..180 degrees, "Saturation" and "Lightness" -100..100 percent, on the
// 0..255 scale of the HSL conversions; the hue wraps, the others are clamped.
class THSLGenerator : public TObjectFilter {
 public:
  int32_t Hue = 0, Saturation = 0, Lightness = 0;  // steps on the 0..255 scale

  void Apply(const TFilterPixels& pixels, int32_t width, int32_t height) override;
  bool Prepare() override;
  int32_t IsActive() override { return 1; }
  int32_t GetParamCount() override;
  void GetParamInfo(TFilterParamInfoArray& info) override;
};

// ---- registry --------------------------------------------------------------------------------

using TObjectFilterClass = TRef<TObjectFilter> (*)();

// A registry entry: the node name that selects the type.
class TFilterInfo : public TRefObject {
 public:
  TFilterInfo* Next = nullptr;  // registered before this one
  std::u16string Name;
  std::u16string DisplayName;
  TObjectFilterClass FilterClass = nullptr;

 protected:
  // Releases the entries registered before this one.
  void Dispose() override;
};

// Unit initialisation, called by the program at start-up: registers the seven generators.
// Until then CreateObjectFilter knows no type. Counted: the first call registers, later ones
// only count; DoneKavObjectFilters empties the registry at the last count.
void InitKavObjectFilters();
void DoneKavObjectFilters();
// Puts a new entry at the head of the registry (display name = name when empty); a later
// registration of a name wins over an earlier one.
void RegisterObjectFilter(TObjectFilterClass filterClass, const std::u16string& name,
                          const std::u16string& displayName);
// The filter of the type the node's name selects, loaded from the node; none for an unknown
// name or a node that does not load.
TRef<TObjectFilter> CreateObjectFilter(TIniObject* node);
