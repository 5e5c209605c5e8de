// The GL backend's adapter answers and the recording backend.
#include <cstring>

#include "platform/d3d9/d3d9_backend.h"
#include "platform/d3d9/d3d9_recording.h"

namespace win {

namespace {

// Answers for GL: the layer's monitors are the adapters.
class GlD3D9Backend final : public D3D9Backend {
 public:
  // The count is the number of monitors at the moment of the call, since Monitors enumerates
  // afresh each time; an index valid earlier can fall out of range if a monitor goes away.
  UINT AdapterCount() override { return static_cast<UINT>(Monitors().size()); }
  // The adapter index is ignored, so every adapter reports the same description and vendor;
  // zeroing first leaves all other fields zero, and copying at most size minus one bytes keeps the
  // terminating NUL from that zeroing.
  HRESULT AdapterIdentifier(UINT, D3DADAPTER_IDENTIFIER9* out) override {
    *out = D3DADAPTER_IDENTIFIER9{};
    std::strncpy(out->Description, "OpenGL 3.3", sizeof out->Description - 1);
    out->VendorId = kVendorId;
    return D3D_OK;
  }
  // The mode is the monitor's rectangle: a monitor at {1920, 0, 3840, 1080} gives 1920 by 1080,
  // always in X8R8G8B8.
  HRESULT AdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override {
    std::vector<HMONITOR> monitors = Monitors();
    if (adapter >= monitors.size()) return D3DERR_INVALIDCALL;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitors[adapter], &info)) return D3DERR_INVALIDCALL;
    out->Width = static_cast<UINT>(info.rcMonitor.right - info.rcMonitor.left);
    out->Height = static_cast<UINT>(info.rcMonitor.bottom - info.rcMonitor.top);
    out->Format = D3DFMT_X8R8G8B8;
    out->RefreshRate = static_cast<UINT>(RefreshOf(adapter));
    return D3D_OK;
  }
  // Depth-stencil usage is refused before render-target usage is looked at, so a request with both
  // flags is refused; render targets need 4 bytes per pixel, and any other usage takes any kept
  // format.
  HRESULT CheckFormat(UINT, DWORD usage, DWORD, D3DFORMAT format) override {
    if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_NOTAVAILABLE;  // no depth buffers kept
    if (usage & D3DUSAGE_RENDERTARGET)
      return D3D9BytesPerPixel(format) == 4 ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3D9FormatKept(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Zeroed caps with a few fields set; the 8192 texture side and 256 volume extent match the
  // limits Device checks in CreateTexture and CreateVolumeTexture.
  HRESULT Caps(UINT, D3DCAPS9* out) override {
    *out = D3DCAPS9{};
    out->PixelShaderVersion = 0xFFFF0300;
    out->MaxTextureWidth = out->MaxTextureHeight = 8192;
    out->MaxVolumeExtent = 256;
    out->MaxAnisotropy = 16;
    out->RasterCaps = D3DPTRASTERCAPS_ANISOTROPY | D3DPTRASTERCAPS_MIPMAPLODBIAS;
    return D3D_OK;
  }
  // An index past the current monitors yields a null monitor rather than a failure.
  HMONITOR AdapterMonitor(UINT adapter) override {
    std::vector<HMONITOR> monitors = Monitors();
    return adapter < monitors.size() ? monitors[adapter] : nullptr;
  }
  bool DrawsWithGl() override { return true; }

  // Not the special-cased vendor of the shader-level rule: the GL adapter runs pixel shader 3.0.
  static constexpr DWORD kVendorId = 0xFFFF;

 private:
  // The non-capturing lambda converts to the callback pointer; the vector's address travels in the
  // data argument, and returning 1 keeps the enumeration going over every monitor.
  static std::vector<HMONITOR> Monitors() {
    std::vector<HMONITOR> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, RECT*, intptr_t data) -> BOOL {
          reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
          return 1;
        },
        reinterpret_cast<intptr_t>(&out));
    return out;
  }
  // The refresh rate of the adapter's monitor: the layer reports the screen's (the primary
  // monitor's) for every monitor.
  static int32_t RefreshOf(UINT) { return GetScreenDeviceCaps(VREFRESH); }
};

}  // namespace

// Outside the anonymous namespace so that the declaration in d3d9_device.cpp links to it;
// CurrentD3D9Backend calls it when no backend is installed.
std::shared_ptr<D3D9Backend> MakeGlD3D9Backend() { return std::make_shared<GlD3D9Backend>(); }

// ---- recording --------------------------------------------------------------------------------

RecordingD3D9Backend::Adapter RecordingD3D9Backend::DefaultAdapter() {
  // The default recording adapter reports a 4096 texture side, half of the GL backend's, and a
  // 1920 by 1080 mode at 60 Hz.
  Adapter adapter;
  adapter.caps.PixelShaderVersion = 0xFFFF0300;
  adapter.caps.MaxTextureWidth = adapter.caps.MaxTextureHeight = 4096;
  adapter.caps.MaxVolumeExtent = 256;
  adapter.caps.MaxAnisotropy = 16;
  adapter.caps.RasterCaps = D3DPTRASTERCAPS_ANISOTROPY | D3DPTRASTERCAPS_MIPMAPLODBIAS;
  adapter.identifier.VendorId = 0x1002;
  std::strncpy(adapter.identifier.Description, "recording", sizeof adapter.identifier.Description - 1);
  adapter.mode = D3DDISPLAYMODE{1920, 1080, 60, D3DFMT_X8R8G8B8};
  return adapter;
}

// A fresh recording backend starts with exactly one default adapter.
RecordingD3D9Backend::RecordingD3D9Backend() : adapters_{DefaultAdapter()} {}

// Replaces the whole list; an empty list makes AdapterCount zero, so every Direct3D call that
// checks the adapter index answers D3DERR_INVALIDCALL.
void RecordingD3D9Backend::SetAdapters(std::vector<Adapter> adapters) {
  std::lock_guard<std::mutex> guard(lock_);
  adapters_ = std::move(adapters);
}

// Grows the list with default adapters as needed: with one adapter, SetAdapter(3, a) resizes to
// four, leaves indices 1 and 2 default and puts a at 3.
void RecordingD3D9Backend::SetAdapter(UINT index, const Adapter& adapter) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= adapters_.size()) adapters_.resize(index + 1, DefaultAdapter());
  adapters_[index] = adapter;
}

// A rejected format answers D3DERR_NOTAVAILABLE for every adapter, usage and resource type; all
// others are accepted.
void RecordingD3D9Backend::RejectFormat(D3DFORMAT format) {
  std::lock_guard<std::mutex> guard(lock_);
  rejected_.insert(format);
}

// A later failure for the same name replaces the earlier one; Call spends one of `times` per
// matching call, and a count of zero or less never fails.
void RecordingD3D9Backend::FailCall(const std::string& name, HRESULT result, int32_t times) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_[name] = Failure{result, times};
}

// Returns a copy, so the caller can read it while other threads keep logging.
std::vector<std::string> RecordingD3D9Backend::Log() {
  std::lock_guard<std::mutex> guard(lock_);
  return log_;
}

// Matches the whole name before '(' exactly, so "Set" does not pick up "SetFVF(...)"; a line with
// no '(' is compared whole.
std::vector<std::string> RecordingD3D9Backend::Calls(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  for (const std::string& line : log_)
    if (line.compare(0, line.find('('), name) == 0) out.push_back(line);
  return out;
}

void RecordingD3D9Backend::ClearLog() {
  std::lock_guard<std::mutex> guard(lock_);
  log_.clear();
}

UINT RecordingD3D9Backend::AdapterCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<UINT>(adapters_.size());
}

HRESULT RecordingD3D9Backend::AdapterIdentifier(UINT adapter, D3DADAPTER_IDENTIFIER9* out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (adapter >= adapters_.size() || adapters_[adapter].identifierFails) return D3DERR_INVALIDCALL;
  *out = adapters_[adapter].identifier;
  return D3D_OK;
}

HRESULT RecordingD3D9Backend::AdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (adapter >= adapters_.size()) return D3DERR_INVALIDCALL;
  *out = adapters_[adapter].mode;
  return D3D_OK;
}

HRESULT RecordingD3D9Backend::CheckFormat(UINT, DWORD, DWORD, D3DFORMAT format) {
  std::lock_guard<std::mutex> guard(lock_);
  return rejected_.count(format) ? D3DERR_NOTAVAILABLE : D3D_OK;
}

HRESULT RecordingD3D9Backend::Caps(UINT adapter, D3DCAPS9* out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (adapter >= adapters_.size() || adapters_[adapter].capsFail) return D3DERR_INVALIDCALL;
  *out = adapters_[adapter].caps;
  return D3D_OK;
}

HMONITOR RecordingD3D9Backend::AdapterMonitor(UINT adapter) {
  std::lock_guard<std::mutex> guard(lock_);
  return adapter < adapters_.size() ? adapters_[adapter].monitor : nullptr;
}

// Each call is logged before any failure is chosen, so failed calls appear in the log too; with
// FailCall("Clear", E, 2), the first two Clear calls answer E and the third D3D_OK.
HRESULT RecordingD3D9Backend::Call(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock_);
  log_.push_back(call);
  auto it = failures_.find(call.substr(0, call.find('(')));
  if (it == failures_.end() || it->second.times <= 0) return D3D_OK;
  --it->second.times;
  return it->second.result;
}

}  // namespace win
