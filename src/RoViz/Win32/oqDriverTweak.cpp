/*
 * Writes per-program values into an NVIDIA display driver's registry key while the program runs
 * and puts the previous ones back on stop. Start follows the device map entry of its device name
 * to the driver key and records, in three parallel lists, owner, value name and old contents
 * before overwriting. Stop walks those lists to restore or delete each value.
 */
#include "RoViz/Win32/oqDriverTweak.h"

#include "RoViz/Win32/oqRegistry.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/modules.h"

namespace {

const std::u16string kVideoMap = u"HARDWARE\\DEVICEMAP\\VIDEO";
// The device map holds full kernel paths; removing this prefix leaves a path under
// HKEY_LOCAL_MACHINE.
const std::u16string kMachinePrefix = u"\\Registry\\Machine\\";  // 18 characters

struct TNewValue {
  const char16_t* Suffix;
  std::vector<uint8_t> Bytes;
};

// Each entry is written as "_" + program file name + Suffix, so the names differ per program.
const std::vector<TNewValue>& NewValues() {
  static const std::vector<TNewValue> values = {
      {u":D3DOGL_67207556", {0x00, 0x00, 0x00, 0x00}},
      {u":D3DOGL_70835937", {0x00, 0x00, 0x00, 0x00}},
      {u":D3D_60461791", {0x92, 0x52, 0x92, 0x60}},
  };
  return values;
}

std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return text;
}

}  // namespace

void TDriverTweak::Start() {
  ExeName = FileNameOf(win::GetModuleFileNameW(nullptr));
  // Cleared first so a repeated Start does not append a second set of entries.
  Owners.clear();
  ValueNames.clear();
  Saved.clear();
  DriverPath.clear();
  const TWindowsVersion& version = WindowsVersion();
  // Only platform 2 with major version 5 goes on; otherwise the lists stay empty and Stop does
  // nothing.
  if (version.Platform != 2 || version.Major != 5) return;

  auto registry = MakeRef<TRegistry>();
  std::u16string service;
  if (!registry->Open(win::HKEY_LOCAL_MACHINE, kVideoMap, TRegistry::kModeRead) ||
      !registry->ReadString(DeviceName, service))
    return;
  if (service.compare(0, kMachinePrefix.size(), kMachinePrefix) != 0) return;
  const std::u16string path = service.substr(kMachinePrefix.size());
  std::u16string description;
  if (!registry->Open(win::HKEY_LOCAL_MACHINE, path, TRegistry::kModeAll) ||
      !registry->ReadString(u"Device Description", description))
    return;
  if (Upper(description).find(u"NVIDIA") == std::u16string::npos) return;
  DriverPath = path;
  for (const TNewValue& value : NewValues()) {
    const std::u16string name = u"_" + ExeName + value.Suffix;
    // Left empty when the value was absent or unreadable, which Stop treats as delete.
    std::optional<TSavedValue> saved;
    if (registry->ValueExists(name)) {
      TSavedValue old;
      if (registry->ReadValue(name, old.Type, old.Bytes)) saved = std::move(old);
    }
    Owners.push_back(ExeName);
    ValueNames.push_back(name);
    Saved.push_back(std::move(saved));
    registry->WriteBinary(name, value.Bytes);
  }
}

void TDriverTweak::Stop() {
  if (!ValueNames.empty() && !DriverPath.empty() && !ExeName.empty()) {
    auto registry = MakeRef<TRegistry>();
    if (registry->Open(win::HKEY_LOCAL_MACHINE, DriverPath, TRegistry::kModeAll)) {
      for (size_t i = 0; i < ValueNames.size(); ++i) {
        // Entries recorded under another program name are left alone.
        if (Owners[i] != ExeName) continue;
        if (Saved[i])
          registry->WriteValue(ValueNames[i], Saved[i]->Type, static_cast<uint32_t>(Saved[i]->Bytes.size()),
                               Saved[i]->Bytes.data());
        else
          registry->DeleteValue(ValueNames[i]);
      }
    }
  }
  // Cleared even when the key can't be opened, so a second Stop does nothing.
  Owners.clear();
  ValueNames.clear();
  Saved.clear();
}

// Constructed on first use; the name is the value looked up in the device map.
TDriverTweak& DriverTweakVideo0() {
  static TDriverTweak tweak(u"\\Device\\Video0");
  return tweak;
}

TDriverTweak& DriverTweakVideo1() {
  static TDriverTweak tweak(u"\\Device\\Video1");
  return tweak;
}

void InitDriverTweakVideo1() { DriverTweakVideo1().Start(); }
void InitDriverTweakVideo0() { DriverTweakVideo0().Start(); }
void DoneDriverTweakVideo0() { DriverTweakVideo0().Stop(); }
void DoneDriverTweakVideo1() { DriverTweakVideo1().Stop(); }
