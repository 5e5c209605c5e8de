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
// Filters are used by one thread at a time (the thread that builds or draws the slide).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TIniObject;
class TBitmap;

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

  // Slot 1: filters the first height rows and width pixels of a 32-bit bitmap; nothing here.
  virtual void Apply(TBitmap* bitmap, int32_t width, int32_t height);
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
void ApplyFilterChain(TObjectFilter* head, TBitmap* bitmap, int32_t width, int32_t height);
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
