// Display-driver settings: three per-program values of an NVIDIA display driver, set while the
// program runs and restored at exit. One unit per video device ("\Device\Video0" and
// "\Device\Video1"), each with its own state.
//
// Start-up does anything only on an NT system of major version 5: it reads the device's service
// path from HKLM "HARDWARE\DEVICEMAP\VIDEO" (it must begin with "\Registry\Machine\"), and when
// that key's "Device Description" names NVIDIA it saves and replaces
//   "_<program>:D3DOGL_67207556" = 00 00 00 00
//   "_<program>:D3DOGL_70835937" = 00 00 00 00
//   "_<program>:D3D_60461791"    = 92 52 92 60
// Shutdown puts back each saved value with its former type and bytes, and deletes the values
// that did not exist before.
//
// These values live only in the layer's own registry (platform/registry), never in a setting of
// the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TDriverTweak {
 public:
  explicit TDriverTweak(std::u16string deviceName) : DeviceName(std::move(deviceName)) {}

  void Start();
  void Stop();

  struct TSavedValue {
    uint32_t Type = 0;
    std::vector<uint8_t> Bytes;
  };

  std::u16string DeviceName;
  std::u16string ExeName;
  std::vector<std::u16string> Owners;
  std::vector<std::u16string> ValueNames;
  std::vector<std::optional<TSavedValue>> Saved;  // nothing when the value did not exist
  std::u16string DriverPath;
};

// The two units' state (exposed for tests).
TDriverTweak& DriverTweakVideo0();
TDriverTweak& DriverTweakVideo1();

void InitDriverTweakVideo1();
void InitDriverTweakVideo0();
void DoneDriverTweakVideo0();
void DoneDriverTweakVideo1();
