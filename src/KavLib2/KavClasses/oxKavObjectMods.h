// Object modifiers: a "Mod" node inside a key frame names a destination (dst: a group's time
// "Group.T" or a parameter path such as "Pos.X" or "Opacity") and an expression (fn) whose
// value replaces that time fraction or value while the key frame's segment plays. A modifier is
// an object filter; its value is the filter value.
//
// Names in fn resolve in this order:
//   1. a function of the calculator's table;
//   2. "T" (any case): the time of dst's own group, asked of the resolver as "<group>.T";
//      a name ending in ".T" (any case): that group's time, asked as written;
//   3. "value" (any case): dst itself, asked of the resolver as the dst text;
//   4. a key of the node: a constant holding the key's number (a key whose value is not a
//      number names nothing);
//   5. the resolver, asked with the name as written;
//   6. otherwise the compilation fails ("Unknown Function or Variable").
// The resolver belongs to the property record that owns the key frame: it answers a variable
// (a function of no argument, never folded) for a group's time ("Pos.T") or a parameter's
// current value ("Pos.X", "Opacity"), and none for other names.
//
// Limits: fn is at most kMaxModExpressionBytes bytes; descriptors are read only for pinfo<n>
// keys that exist with n below pcount, so a lying pcount costs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "RoViz/oxCalc.h"

// The property record's variable maker: a new reference, or none for an unknown name.
using TModVariableResolver = TRef<TCalcFunc> (*)(void* context, const std::string& name);

constexpr size_t kMaxModExpressionBytes = 256;

// Parameter descriptor types (the "type" of a pinfo).
enum TModParamType : uint8_t {
  kModParamString = 0,
  kModParamInt = 1,
  kModParamFloat = 2,
  kModParamColor = 3,
  kModParamCombo = 4
};

// Parses one pinfo text ("name:Amount;id:Amp;type:Float;range:0,10,5") into a descriptor:
// key = id, display name = name, kind = type, and for Int and Float the range as minimum,
// maximum and default (0, 100 and 0 when missing). False when the type is none of the five.
bool ParseModParamInfo(const std::string& text, TFilterParamInfo& info);

// Unit initialisation, called by the program at start-up: registers the curve function
// "QSplineGraph" for modifier expressions, so a modifier compiled before it cannot call it.
// Runs once however often it is called.
void InitKavObjectMods();

class TKavObjectMod : public TObjectFilter {
 public:
  TCalcCode Code;
  TCalcStack Stack;
  int32_t ParamCount = -1;           // -1 until the descriptors are read
  TFilterParamInfoArray Params;
  std::string Dst;
  TModVariableResolver Resolver = nullptr;  // set by the key frame loader before loading
  void* ResolverContext = nullptr;
  TRef<TCalcFunc> OwnTime;           // the variable made for the name T

  // Runs the code on the modifier's stack (emptied first): the result when the run succeeds
  // and leaves exactly one value, else 0.
  double GetValue() override;
  // Reads fn and dst and compiles fn; false (no code) when either is empty, fn is too long or
  // does not compile.
  bool Prepare() override;
  int32_t IsActive() override { return 2; }
  int32_t GetParamCount() override;
  void GetParamInfo(TFilterParamInfoArray& info) override;
  // The destination's translated name, then ": " and the (translated) Preset when there is one.
  void GetName(std::u16string& text) override;
  // The base operation; a change removes the Preset key.
  int32_t SetParamText(int32_t index, const std::u16string& text) override;

 protected:
  void Dispose() override;

 private:
  static TRef<TCalcFunc> ResolveName(void* context, const std::string& text, int32_t start,
                                     int32_t length);
  TRef<TCalcFunc> Resolve(const std::string& name);
  TRef<TCalcFunc> AskResolver(const std::string& name);
  void ReadParams();
};
