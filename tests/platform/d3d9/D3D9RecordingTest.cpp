// The Direct3D 9 layer on its recording backend: the log, injected failures, the loss hook,
// bad locks and sizes, and presents through the in-memory presenter.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"
#include "platform/user/presenter.h"

using namespace win;

namespace {

// Each test gets a fresh window layer on the in-memory backend, a recording Direct3D 9 backend, a
// 100 by 100 popup form with a 50 by 40 visible child panel, and a device created on that panel.
// TearDown undoes all of it, so no backend, window or lost-device state carries into the next
// test.
class D3D9RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowLayer();
    SetWindowBackend(windows);
    // The recording backend is installed before Direct3DCreate9 runs, so the object and the device
    // made below both live on it.
    SetD3D9Backend(recording);
    // Clears any lost state a previous test left behind, which would otherwise make CreateDevice
    // below answer D3DERR_DEVICELOST.
    D3D9ResetLossHook();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"D3D9Rec";
    RegisterClassW(&cls);
    form = CreateWindowExW(0, u"D3D9Rec", u"form", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                           ProgramInstance(), nullptr);
    panel = CreateWindowExW(0, u"D3D9Rec", u"panel", WS_CHILD | WS_VISIBLE, 0, 0, 50, 40, form,
                            nullptr, ProgramInstance(), nullptr);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp;
    pp.hDeviceWindow = panel;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, panel, D3DCREATE_MULTITHREADED, &pp, &device),
              D3D_OK);
  }
  void TearDown() override {
    // The device is released before the Direct3D object that made it. Either may still be null if
    // SetUp stopped at a failed assertion.
    if (device) device->Release();
    if (d3d) d3d->Release();
    D3D9ResetLossHook();
    SetD3D9Backend(nullptr);
    ResetWindowLayer();
    SetWindowBackend(nullptr);
  }

  // Both backends are built with the fixture, before SetUp hands them to the layers, and stay
  // reachable here so tests can read the log or inject failures.
  std::shared_ptr<MemoryWindowBackend> windows = std::make_shared<MemoryWindowBackend>();
  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr, panel = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  // Window procedure of the "D3D9Rec" class; it only forwards to the default handling.
  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};
};

TEST_F(D3D9RecordingTest, CallsAreLoggedAndInjectedFailuresAnswered) {
  // Emptied first so the log holds only this test's calls, not whatever SetUp's calls recorded.
  recording->ClearLog();
  EXPECT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1), D3D_OK);
  // Fails only the next BeginScene with the given code; the call after it succeeds, and both calls
  // still appear in the log. The render state is logged by its numeric value, here 27, followed by
  // its argument.
  recording->FailCall("BeginScene", D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(recording->Log(), (std::vector<std::string>{"SetRenderState(27, 1)", "BeginScene",
                                                         "BeginScene"}));
  // The back buffer of a windowed device is the panel's client size.
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 50u);
  EXPECT_EQ(desc.Height, 40u);
  // One present of the window's presenter per Present.
  auto presenter = PresenterOf(panel);
  ASSERT_TRUE(presenter);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_EQ(presenter->PresentCount(), 2);
  back->Release();
  chain->Release();
}

TEST_F(D3D9RecordingTest, LossHookLosesUntilResetIsAllowed) {
  // From here every device call, including Reset and even a new CreateDevice, reports
  // D3DERR_DEVICELOST until a reset is allowed.
  D3D9LoseDevices();
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp;
  pp.hDeviceWindow = panel;
  EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
  IDirect3DDevice9* other = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, panel, 0, &pp, &other), D3DERR_DEVICELOST);
  // Once a reset is allowed, TestCooperativeLevel answers D3DERR_DEVICENOTRESET while drawing
  // calls such as Clear still fail. Only a successful Reset brings the device back to D3D_OK.
  D3D9AllowDeviceReset();
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0), D3D_OK);
}

TEST_F(D3D9RecordingTest, BadSizesAndLocksFail) {
  IDirect3DTexture9* texture = nullptr;
  // Beyond the layer's largest texture: a failure, never a huge allocation.
  EXPECT_EQ(device->CreateTexture(8193, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                  nullptr),
            D3DERR_INVALIDCALL);
  // 65536 by 65536 pixels at four bytes each is 2^34 bytes. This request must fail as well, and
  // neither call may write a texture.
  EXPECT_EQ(device->CreateTexture(65536, 65536, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                  nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(texture, nullptr);
  // A format value of 99 is refused.
  EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, 99, D3DPOOL_MANAGED, &texture, nullptr),
            D3DERR_INVALIDCALL);
  // A level count of 0 asks for the full chain of 16, 8, 4, 2 and 1 pixels, which is five levels.
  // The last is level 4, so level 5 is out of range.
  ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 5u);
  D3DLOCKED_RECT locked;
  EXPECT_EQ(texture->LockRect(5, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // no such level
  // The right edge, 17, lies past level 0's width of 16.
  RECT outside{8, 8, 17, 9};
  EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);  // not locked
  EXPECT_EQ(texture->LockRect(4, &locked, nullptr, 0), D3D_OK);
  // Level 4 is a single pixel of four bytes, so its pitch is 4.
  EXPECT_EQ(locked.Pitch, 4);
  EXPECT_EQ(texture->LockRect(4, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // twice
  EXPECT_EQ(texture->UnlockRect(4), D3D_OK);
  texture->Release();
  // Render targets have no host copy to lock.
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                  D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  texture->Release();
  // A draw past the end of the vertex buffer.
  IDirect3DVertexBuffer9* buffer = nullptr;
  // Each vertex takes 16 bytes, 12 for the position and 4 for the color, so 48 bytes hold exactly
  // three vertices.
  ASSERT_EQ(device->CreateVertexBuffer(3 * 16, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED,
                                       &buffer, nullptr),
            D3D_OK);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetStreamSource(0, buffer, 0, 16);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  // One triangle starting at vertex 1 needs vertices 1 to 3, and vertex 3 would begin at byte 48,
  // the buffer's end. Starting at vertex 0, the same triangle fits.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
  buffer->Release();
}

}  // namespace

// A picture's tiles are made one after another, each host copy let go once the device has it:
// the pages of a large copy let go serve the next copy of its size, cleared as new ones come,
// instead of fresh pages at a fault each.
TEST_F(D3D9RecordingTest, ALargeHostCopyLetGoServesTheNextWithoutFreshPages) {
  // Minor page faults of the calling thread so far. RUSAGE_THREAD is Linux-specific.
  auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  // Faults summed over rounds 1 to 8. Round 0 is left out because its copy may need fresh pages.
  long later = 0;
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    const long before = faults();
    IDirect3DTexture9* texture = nullptr;
    // 512 by 512 pixels at four bytes each makes a 1 MiB host copy.
    ASSERT_EQ(device->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    auto* bytes = static_cast<uint8_t*>(locked.pBits);
    const size_t size = size_t(locked.Pitch) * 512;
    // A reused copy must come back zeroed, even though the previous round filled it with 0xA5.
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; }));
    // Writing every byte touches each page, so any page not already mapped costs a fault.
    std::memset(bytes, 0xA5, size);
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    texture->Release();
    if (round > 0) later += faults() - before;
  }
  // With 4 KiB pages, one fresh 1 MiB copy is 256 pages, so eight fresh copies would fault about
  // 2048 times. Staying under 256 in total means the pages were reused.
  EXPECT_LT(later, 256) << "page faults of eight 1 MB copies after the first";
}
