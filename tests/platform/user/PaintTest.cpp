/*
 * Drives the window layer's painting and UI-state handling against a memory window backend. Each
 * test gets a fresh layer, a 40 x 30 popup of a registered class at (10, 20), and a 24-bit picture
 * selected into a memory DC. The class's procedure answers WM_PAINT by copying the picture into
 * the window, one rectangle of the paint clip region at a time, so a painted pixel can be told
 * from an unpainted one by its value. The tests then read the window's backing image and the
 * presenter's counters, and check UI-state messages, dragging by the caption and layered windows.
 */
#include "platform/user/paint.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/dib.h"
#include "platform/user/memory_backend.h"
#include "platform/user/presenter.h"

using namespace win;

namespace {

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer is reset and the memory backend installed before the class and the window are
    // made, so the window is created on this backend.
    ResetWindowLayer();
    backend = std::make_shared<MemoryWindowBackend>();
    SetWindowBackend(backend);
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"PaintWindow";
    ASSERT_NE(RegisterClassW(&cls), 0);
    window = CreateWindowExW(0, u"PaintWindow", u"", WS_POPUP, 10, 20, 40, 30, nullptr, nullptr, ProgramInstance(),
                             nullptr);
    // A 24-bit picture to blit from: pixel (x, y) = (x, y, 7).
    BITMAPINFO info{};
    info.bmiHeader.biWidth = 40;
    // A negative height makes the DIB top-down, so row y starts at y times the stride, as the fill
    // loop below assumes.
    info.bmiHeader.biHeight = -30;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    picture = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        // DibStride gives the padded row length in bytes. Each pixel takes three bytes in blue,
        // green, red order, so pixel (3, 5) is stored as 03 05 07.
        auto* p = static_cast<uint8_t*>(bits) + y * DibStride(40, 24) + x * 3;
        p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 7;
      }
    pictureDC = CreateCompatibleDC(nullptr);
    SelectObject(pictureDC, picture);
  }
  void TearDown() override {
    DeleteDC(pictureDC);
    DeleteObject(picture);
    ResetWindowLayer();
    SetWindowBackend(nullptr);
  }
  // Dispatches queued messages until the queue is empty; paints and resize work waiting in the
  // queue are handled here.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  std::shared_ptr<MemoryWindowBackend> backend;
  HWND window = nullptr;
  HBITMAP picture = nullptr;
  HDC pictureDC = nullptr;
  int paints = 0;
  std::vector<RECT> painted;  // the paint region's rectangles, per paint
  std::vector<HWND> uiUpdates;  // the windows WM_UPDATEUISTATE reached, in order
  // WM_UPDATEUISTATE is recorded before default handling, and every message but WM_PAINT goes to
  // DefWindowProcW. For a paint, the clip region of the paint DC is read, each of its rectangles
  // is recorded, and the same rectangle of the picture is blitted to the same place, so window
  // pixel (x, y) becomes picture pixel (x, y).
  FunctionProcedure procedure{[this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_UPDATEUISTATE) uiUpdates.push_back(w);
    if (m != WM_PAINT) return DefWindowProcW(w, m, wp, lp);
    ++paints;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w, &paint);
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    GetClipRgn(dc, clip);
    for (int i = 0; i < RegionRectCount(clip); ++i) {
      const RECT& r = RegionRects(clip)[i];
      painted.push_back(r);
      BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, pictureDC, r.left, r.top, SRCCOPY);
    }
    DeleteObject(clip);
    EndPaint(w, &paint);
    return 0;
  }};
};

TEST_F(PaintTest, InvalidAreasArePaintedIntoTheBackingImageAndHandedToThePresenter) {
  EXPECT_FALSE(HasBackingImage(window));
  const RECT first{0, 0, 8, 8}, second{20, 10, 30, 20}, outside{100, 100, 120, 120};
  InvalidateRect(window, &first, 0);
  InvalidateRect(window, &second, 0);
  InvalidateRect(window, &outside, 0);  // outside the client area: nothing
  HRGN update = CreateRectRgn(0, 0, 0, 0);
  // The two rectangles inside the client area stay separate, so the update region is complex and
  // its bounding box {0, 0, 30, 20} spans both; the rectangle outside the client area added
  // nothing.
  EXPECT_EQ(GetUpdateRgn(window, update, 0), COMPLEXREGION);
  RECT box{};
  GetRgnBox(update, &box);
  EXPECT_EQ(box, (RECT{0, 0, 30, 20}));
  DeleteObject(update);
  const int presentsBefore = PresenterOf(window)->PresentCount();
  // UpdateWindow paints at once: the region's two rectangles give one paint and two recorded
  // rectangles.
  UpdateWindow(window);
  EXPECT_EQ(paints, 1);
  UpdateWindow(window);  // valid now: no second paint
  EXPECT_EQ(paints, 1);
  Pump();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(painted.size(), 2u);
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  // The backing image holds 32-bit pixels with alpha 255, red 7, green y and blue x. So (3, 5)
  // reads 0xFF070503 and (25, 15) reads 0xFF070F19.
  ASSERT_TRUE(ReadBackingImage(window, w, h, pixels));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(pixels[5 * 40 + 3], 0xFF070503u);    // painted: (3, 5) with alpha 255
  EXPECT_EQ(pixels[15 * 40 + 25], 0xFF070F19u);  // (25, 15)
  EXPECT_EQ(pixels[15 * 40 + 3], 0u);            // never invalid, never painted
  EXPECT_GT(PresenterOf(window)->PresentCount(), presentsBefore);
  EXPECT_TRUE(PresenterOf(window)->HasBacking());
  // InvalidateRgn with a region, a resize keeps the image's overlapping pixels.
  HRGN region = CreateRectRgn(30, 0, 40, 5);
  InvalidateRgn(window, region, 0);
  DeleteObject(region);
  // The resize from 40 x 30 to 50 x 20 happens while the region {30, 0, 40, 5} is still waiting.
  // After the pump the image is 50 wide, the old pixel (3, 5) is kept, and (35, 2) is newly
  // painted as 0xFF070223.
  SetWindowPos(window, nullptr, 0, 0, 50, 20, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  ASSERT_TRUE(ReadBackingImage(window, w, h, pixels));
  EXPECT_EQ(w, 50);
  EXPECT_EQ(pixels[5 * 50 + 3], 0xFF070503u);
  EXPECT_EQ(pixels[2 * 50 + 35], 0xFF070223u);
}

TEST_F(PaintTest, UiStateStartsHiddenAndIsClearedBy295) {
  // A new window starts with both focus and accelerator hiding set.
  EXPECT_EQ(SendMessageW(window, WM_QUERYUISTATE, 0, 0), static_cast<LRESULT>(UISF_HIDEFOCUS | UISF_HIDEACCEL));
  // 0x10002 clears the focus flag only and leaves accelerators hidden. The next call sets the flag
  // again using the same layout, with the flags shifted into the high word and the action in the
  // low word.
  SendMessageW(window, WM_UPDATEUISTATE, 0x10002, 0);
  EXPECT_EQ(SendMessageW(window, WM_QUERYUISTATE, 0, 0), static_cast<LRESULT>(UISF_HIDEACCEL));
  SendMessageW(window, WM_UPDATEUISTATE, (UISF_HIDEFOCUS << 16) | UIS_SET, 0);
  EXPECT_EQ(SendMessageW(window, WM_QUERYUISTATE, 0, 0), static_cast<LRESULT>(UISF_HIDEFOCUS | UISF_HIDEACCEL));
}

TEST_F(PaintTest, AChangeRequestGoesToTheTopLevelWindowAndUpdatesItsChildrenOnlyWhenItChanges) {
  HWND child = CreateWindowExW(0, u"PaintWindow", u"", WS_CHILD, 0, 0, 10, 10, window, nullptr, ProgramInstance(),
                               nullptr);
  HWND grandchild = CreateWindowExW(0, u"PaintWindow", u"", WS_CHILD, 0, 0, 5, 5, child, nullptr,
                                    ProgramInstance(), nullptr);
  ASSERT_NE(grandchild, nullptr);
  auto state = [](HWND w) { return SendMessageW(w, WM_QUERYUISTATE, 0, 0); };
  const struct {
    HWND to;
    WPARAM change;
    LRESULT after;  // every window's state afterwards
    bool updates;
  } steps[] = {
      {grandchild, 0x10002, UISF_HIDEACCEL, true},                  // clear hide-focus, asked low in the tree
      {child, 0x10002, UISF_HIDEACCEL, false},                      // nothing changes: no update
      {window, (UISF_HIDEACCEL << 16) | UIS_CLEAR, 0, true},
      {child, (3u << 16) | UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL, true},
      {window, 7, UISF_HIDEFOCUS | UISF_HIDEACCEL, false},          // no such action
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    uiUpdates.clear();
    // The change is passed up to the top-level window. When the top-level state changes,
    // WM_UPDATEUISTATE reaches the top-level window and then each descendant, parent before child,
    // and all three windows end with the same state.
    SendMessageW(step.to, WM_CHANGEUISTATE, step.change, 0);
    const std::vector<HWND> reached = step.updates ? std::vector<HWND>{window, child, grandchild} : std::vector<HWND>{};
    EXPECT_EQ(uiUpdates, reached);
    for (HWND w : {window, child, grandchild}) EXPECT_EQ(state(w), step.after);
  }
  DestroyWindow(child);
}

TEST_F(PaintTest, MoveByCaptionFollowsThePointerUntilTheButtonIsUp) {
  ShowWindow(window, SW_SHOWNORMAL);
  InjectMouse(window, WM_LBUTTONDOWN, 5, 5);
  // The button press gives the drag its starting pointer position; HTCAPTION_MOVE then starts a
  // move that follows the pointer's later motion.
  SendMessageW(window, WM_SYSCOMMAND, HTCAPTION_MOVE, 0);
  InjectMouse(window, WM_MOUSEMOVE, 15, 12);  // cursor +10, +7
  RECT r{};
  // Starting from (10, 20), the window moves by the pointer's +10, +7 to (20, 27).
  GetWindowRect(window, &r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 27);
  InjectMouse(window, WM_LBUTTONUP, 5, 5);
  // Once the button-up has ended the drag, more motion leaves the window where it is, and the left
  // button reads as up.
  InjectMouse(window, WM_MOUSEMOVE, 30, 30);  // no drag any more
  GetWindowRect(window, &r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(GetKeyState(VK_LBUTTON) & 0x8000, 0);
}

TEST_F(PaintTest, LayeredWindowsKeepTheirOpacityAndTakeTheirPicture) {
  // Opacity can only be set on a window with WS_EX_LAYERED, so this first call fails.
  EXPECT_FALSE(SetLayeredWindowAttributes(window, 0, 100, LWA_ALPHA));  // not layered
  SetWindowLongW(window, GWL_EXSTYLE, WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EXPECT_TRUE(SetLayeredWindowAttributes(window, 0, 100, LWA_ALPHA));
  EXPECT_EQ(WindowOpacity(window), 100);
  // The layer keeps the opacity and also passes it to the backend, where it shows in the last
  // recorded view.
  EXPECT_EQ(backend->Records().back().view.opacity, 100);
  // A 32-bit picture becomes the window's.
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 40;
  info.bmiHeader.biHeight = -30;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP layered = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Every pixel holds 0x80402010, so reading one back shows that UpdateLayeredWindow copies the
  // 32-bit source as it stands, alpha byte included.
  std::fill_n(static_cast<uint32_t*>(bits), 40 * 30, 0x80402010u);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, layered);
  POINT origin{0, 0};
  BLENDFUNCTION blend{0, 0, 255, 1};
  EXPECT_TRUE(UpdateLayeredWindow(window, nullptr, nullptr, nullptr, dc, &origin, 0, &blend, ULW_ALPHA));
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ReadBackingImage(window, w, h, pixels));
  EXPECT_EQ(pixels[0], 0x80402010u);
  // Taking the picture leaves WS_EX_TRANSPARENT set.
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT, static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
  DeleteDC(dc);
  DeleteObject(layered);
}

}  // namespace
