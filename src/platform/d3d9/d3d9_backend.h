// The seam behind Direct3DCreate9: a backend answers the adapter questions and sees every call.
//
// - The GL backend (the default): adapters are the window layer's monitors with their refresh
//   rate; pixel shaders 3.0; devices draw with OpenGL in their window presenter's context.
// - The recording backend (d3d9_recording.h): answers what the test set and logs every call;
//   devices keep their host copies and states but draw nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace win {

class D3D9Backend {
 public:
  virtual ~D3D9Backend() = default;
  virtual UINT AdapterCount() = 0;
  virtual HRESULT AdapterIdentifier(UINT adapter, D3DADAPTER_IDENTIFIER9* out) = 0;
  virtual HRESULT AdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT CheckFormat(UINT adapter, DWORD usage, DWORD resourceType, D3DFORMAT format) = 0;
  virtual HRESULT Caps(UINT adapter, D3DCAPS9* out) = 0;
  virtual HMONITOR AdapterMonitor(UINT adapter) = 0;
  // Whether Call wants the calls' text (building it costs a little on every call).
  virtual bool Logs() { return false; }
  // Every call of the layer's interfaces, as "Name(arg, arg)"; a failure answered here ends
  // the call with it. Any thread.
  virtual HRESULT Call(const std::string& call) {
    (void)call;
    return D3D_OK;
  }
  // Whether devices draw with GL in their presenter's context.
  virtual bool DrawsWithGl() = 0;
};

// Installs the backend of the next Direct3DCreate9 (null: the GL backend).
void SetD3D9Backend(std::shared_ptr<D3D9Backend> backend);
std::shared_ptr<D3D9Backend> CurrentD3D9Backend();

// The formats the layer keeps (CheckDeviceFormat of the GL backend accepts these).
bool D3D9FormatKept(D3DFORMAT format);
// Bytes per pixel of a kept format; 0 for any other.
int32_t D3D9BytesPerPixel(D3DFORMAT format);

// Our own: the colour (0x00RRGGBB) the swap chain's window shows beside a presented frame of
// another size than the window (WindowPresenter::SetPanelFill). Any thread.
void D3D9SetFrameFill(IDirect3DSwapChain9* chain, uint32_t rgb);

}  // namespace win
