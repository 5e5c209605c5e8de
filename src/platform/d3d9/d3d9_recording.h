// The recording backend of the Direct3D 9 layer, for tests of what lies above it.
//
// It logs every call of the layer's interfaces ("SetRenderState(27, 1)", "Present"), answers
// the adapter questions from what the test set (one 1920 x 1080, 60 Hz adapter of vendor
// 0x1002 with pixel shaders 3.0 by default), rejects the formats the test names, and fails
// the calls the test names with the result it gives. Devices made on it keep host copies and
// states as on GL but draw nothing; their presents go to the window backend's presenter (the
// in-memory one counts them). Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/d3d9/d3d9_backend.h"

namespace win {

class RecordingD3D9Backend : public D3D9Backend {
 public:
  struct Adapter {
    D3DCAPS9 caps;
    D3DADAPTER_IDENTIFIER9 identifier;
    D3DDISPLAYMODE mode;
    HMONITOR monitor = nullptr;
    bool identifierFails = false;
    bool capsFail = false;
  };
  static Adapter DefaultAdapter();

  RecordingD3D9Backend();

  void SetAdapters(std::vector<Adapter> adapters);
  void SetAdapter(UINT index, const Adapter& adapter);
  // CheckDeviceFormat answers D3DERR_NOTAVAILABLE for the format.
  void RejectFormat(D3DFORMAT format);
  // The next `times` calls whose name (the text before "(") is `name` answer `result`.
  void FailCall(const std::string& name, HRESULT result, int32_t times = 1);
  std::vector<std::string> Log();
  // The logged calls whose name is `name`.
  std::vector<std::string> Calls(const std::string& name);
  void ClearLog();

  UINT AdapterCount() override;
  HRESULT AdapterIdentifier(UINT adapter, D3DADAPTER_IDENTIFIER9* out) override;
  HRESULT AdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override;
  HRESULT CheckFormat(UINT adapter, DWORD usage, DWORD resourceType, D3DFORMAT format) override;
  HRESULT Caps(UINT adapter, D3DCAPS9* out) override;
  HMONITOR AdapterMonitor(UINT adapter) override;
  bool Logs() override { return true; }
  HRESULT Call(const std::string& call) override;
  bool DrawsWithGl() override { return false; }

 private:
  std::mutex lock_;
  std::vector<Adapter> adapters_;
  std::set<D3DFORMAT> rejected_;
  struct Failure {
    HRESULT result;
    int32_t times;
  };
  std::map<std::string, Failure> failures_;
  std::vector<std::string> log_;
};

}  // namespace win
