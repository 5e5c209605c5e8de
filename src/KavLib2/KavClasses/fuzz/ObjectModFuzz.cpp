// Fuzzes modifier nodes: any project text is loaded, and every object of every section is
// taken as a modifier (and again after an edit), with a resolver that knows a group time and a
// parameter. Nothing may crash, hang or allocate without bound, and a value is always finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "RoViz/oxIni.h"

namespace {

class TFuzzVar : public TCalcFunc {
 public:
  explicit TFuzzVar(std::string name) : TCalcFunc(std::move(name), 0, false) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(0.25); }
};

TRef<TCalcFunc> Resolve(void*, const std::string& name) {
  if (name == "Pos.T" || name == "Pos.X" || name == "Opacity") {
    return TRef<TCalcFunc>(MakeRef<TFuzzVar>(name));
  }
  return nullptr;
}

void Exercise(TIniObject* node) {
  TRef<TKavObjectMod> mod = MakeRef<TKavObjectMod>();
  mod->Resolver = Resolve;
  if (!mod->LoadFromNode(node)) return;
  if (!std::isfinite(mod->GetValue())) std::abort();
  std::u16string text;
  mod->GetName(text);
  const int32_t count = mod->GetParamCount();
  for (int32_t i = 0; i < count && i < 8; ++i) {
    mod->GetParamText(i, text);
    mod->SetParamText(i, u"3");
  }
  if (mod->LoadFromNode(node) && !std::isfinite(mod->GetValue())) std::abort();
}

}  // namespace

// The program's start-up: the curve function modifiers may call.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitKavObjectMods();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  int32_t budget = 64;  // objects per input
  if (!doc->Sections) return 0;
  for (TIniSection* section : doc->Sections->Members()) {
    for (TIniObject* node = section->FirstObject(); node && budget > 0;
         node = section->NextObject(node), --budget) {
      Exercise(node);
    }
  }
  return 0;
}
