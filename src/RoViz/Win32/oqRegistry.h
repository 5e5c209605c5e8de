// Registry access: the gate objects over the wide and the ANSI registry calls, and TRegistry,
// which holds one open key.
//
// The registry is the layer's own (platform/registry): nothing here reaches a system-wide
// setting. LoadRegSaveKeyEx points the layer at its file (by default "KavViewer\Registry.dat"
// in the user's roaming application-data folder) and binds RegSaveKeyExA/W of "advapi32.dll".
//
// Every gate operation answers true on ERROR_SUCCESS. TRegistry's reads never read past a
// value: ReadString drops an odd last byte and removes the terminating zero only when present.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "platform/registry/registry.h"

class TRegApiGate : public TRefObject {
 public:
  // Slots 1-13.
  virtual bool IsUnicode() { return true; }
  // size: in, the room of buffer in characters; out, the name's length.
  virtual bool EnumKey(win::HKEY key, uint32_t index, uint32_t& size, char16_t* buffer);
  // The whole name, however long.
  virtual bool EnumKeyName(win::HKEY key, uint32_t index, std::u16string& name);
  virtual bool CreateKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access);
  virtual bool DeleteKey(win::HKEY key, const std::u16string& subKey);
  virtual bool OpenKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access);
  virtual bool CloseKey(win::HKEY key);
  virtual bool SaveKey(win::HKEY key, const std::u16string& fileName);
  virtual bool EnumValue(win::HKEY key, uint32_t index, std::u16string& name, uint32_t& type);
  virtual bool DeleteValue(win::HKEY key, const std::u16string& name);
  // Without data only the size and the type are asked.
  virtual bool QueryValue(win::HKEY key, const std::u16string& name, uint32_t& size, void* data, uint32_t& type);
  virtual bool SetValue(win::HKEY key, const std::u16string& name, uint32_t size, const void* data, uint32_t type);
  virtual bool SetValue(win::HKEY key, const std::string& name, uint32_t size, const void* data, uint32_t type);
};

// The same operations through the ANSI calls; names through the ANSI code page.
class TRegApiGate9x : public TRegApiGate {
 public:
  bool IsUnicode() override { return false; }
  bool EnumKey(win::HKEY key, uint32_t index, uint32_t& size, char16_t* buffer) override;
  bool EnumKeyName(win::HKEY key, uint32_t index, std::u16string& name) override;
  bool CreateKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access) override;
  bool DeleteKey(win::HKEY key, const std::u16string& subKey) override;
  bool OpenKey(win::HKEY key, const std::u16string& subKey, win::HKEY& result, uint32_t access) override;
  bool SaveKey(win::HKEY key, const std::u16string& fileName) override;
  bool EnumValue(win::HKEY key, uint32_t index, std::u16string& name, uint32_t& type) override;
  bool DeleteValue(win::HKEY key, const std::u16string& name) override;
  bool QueryValue(win::HKEY key, const std::u16string& name, uint32_t& size, void* data, uint32_t& type) override;
  bool SetValue(win::HKEY key, const std::u16string& name, uint32_t size, const void* data, uint32_t type) override;
  using TRegApiGate::SetValue;
};

// The process-wide gate, a TRegApiGate made on first use.
TRegApiGate* RegApiGate();
// Replaces the process-wide gate (tests of the ANSI path); null goes back to the default.
void SetRegApiGate(TRegApiGate* gate);

class TRegistry : public TRefObject {
 public:
  static constexpr int kModeRead = 0;   // KEY_READ
  static constexpr int kModeWrite = 1;  // KEY_WRITE
  static constexpr int kModeAll = 2;    // KEY_ALL_ACCESS

  // Closes any open key, then opens path under root with the access of the mode.
  bool Open(win::HKEY root, const std::u16string& path, int mode);
  void Close();
  // The value's size in bytes; -1 when closed or missing.
  int32_t GetDataSize(const std::u16string& name);
  bool ReadString(const std::u16string& name, std::u16string& text);
  // An empty array on failure.
  bool ReadBinary(const std::u16string& name, std::vector<uint8_t>& bytes);
  // The value's type and bytes; false when closed or missing.
  bool ReadValue(const std::u16string& name, uint32_t& type, std::vector<uint8_t>& bytes);
  bool WriteValue(const std::u16string& name, uint32_t type, uint32_t size, const void* data);
  bool WriteBinary(const std::u16string& name, const std::vector<uint8_t>& bytes);
  bool DeleteValue(const std::u16string& name);
  bool ValueExists(const std::u16string& name);

  win::HKEY Key = nullptr;
  bool IsOpen = false;

 protected:
  void Dispose() override;
};

// Start-up of the registry unit: the layer's file (empty: in memory only) and the SaveKeyEx
// entries. DoneRegSaveKeyEx frees the gate.
std::u16string DefaultRegistryFile();
void LoadRegSaveKeyEx(const std::u16string& registryFile = DefaultRegistryFile());
void DoneRegSaveKeyEx();
