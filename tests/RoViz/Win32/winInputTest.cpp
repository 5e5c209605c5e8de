/*
 * Tests the input decoders, which turn mouse, wheel and keyboard messages into handler calls
 * carrying a key-state value, coordinates, an action and a button or key. The fixture creates a
 * window at (10, 20), holds keys by injecting and retrieving them, and passes each message to all
 * three decoders through Decode, recording every handler call as text. Key decoding keeps state
 * between messages in a TKeyDecoderState, and wheel decoding keeps an accumulator of partial
 * notches that SetUp resets.
 */
#include "RoViz/Win32/winInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/window.h"

using namespace win;

namespace {

// Packs x and y into the low and high 16 bits as a mouse message does, so negative values become
// two's complement: Pack(-3, 7) is 0x0007FFFD.
LPARAM Pack(int32_t x, int32_t y) {
  return static_cast<LPARAM>(static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

struct Decoded {
  std::vector<std::string> records;
  char16_t replaceKeyWith = 0xFFFF;  // 0xFFFF: leave the key as it is
  void Mouse(uint8_t ks, int32_t x, uint8_t action, int32_t button, int32_t y) {
    records.push_back("mouse ks=" + std::to_string(ks) + " x=" + std::to_string(x) + " a=" +
                      std::to_string(action) + " b=" + std::to_string(button) + " y=" + std::to_string(y));
  }
  void Wheel(uint8_t ks, int32_t x, int32_t notches, int32_t y) {
    records.push_back("wheel ks=" + std::to_string(ks) + " x=" + std::to_string(x) + " n=" +
                      std::to_string(notches) + " y=" + std::to_string(y));
  }
  // On a key-down only, overwrites the key the decoder passed in; setting it to 0 makes the
  // decoder drop the following character, as the zeroing test shows.
  void Key(uint16_t ks, char16_t& key, uint8_t action) {
    records.push_back("key ks=" + std::to_string(ks) + " key=" + std::to_string(key) + " a=" +
                      std::to_string(action));
    if (action == kaDown && replaceKeyWith != 0xFFFF) key = replaceKeyWith;
  }
};

class InputDecodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowLayer();
    ResetWheelAccumulator();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"InputTarget";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, u"InputTarget", u"", 0, 10, 20, 100, 100, nullptr, nullptr,
                             ProgramInstance(), nullptr);
  }
  void TearDown() override { ResetWindowLayer(); }

  // Presses (or releases) keys the way the program sees them: retrieved from the queue.
  void SetKeys(const std::vector<int32_t>& keys, bool down) {
    for (int32_t key : keys) InjectKey(window, key, down);
    // Messages are retrieved but not dispatched; the held cases in the table show that this alone
    // is enough for the keys to appear in the decoded key state.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  bool Decode(const TMsgRecord& message, Decoded& out) {
    bool mouse = DispatchMouseMessage(message, TMouseHandler::Of<&Decoded::Mouse>(&out));
    // The wheel decoder also gets the window to turn the screen point into client coordinates:
    // (15, 30) over a window at (10, 20) gives x=5 y=10.
    bool wheel = DispatchMouseWheelMessage(window, message, TWheelHandler::Of<&Decoded::Wheel>(&out));
    bool key = DecodeKeyMessage(message, state, TKeyHandler::Of<&Decoded::Key>(&out));
    return mouse || wheel || key;
  }

  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }};
  HWND window = nullptr;
  TKeyDecoderState state;
};

TEST_F(InputDecodingTest, MessagesAndTheirRecords) {
  struct Case {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<int32_t> held;
    bool handled;
    std::vector<std::string> records;
  };
  // Keys listed in held are pressed before the message and released after it. A double-click gives
  // two records, a press (a=1) then a=3; -240 in the high word is two notches down at 120 per
  // notch; a dead character is claimed without a record; 0x000F is claimed by no decoder.
  const Case cases[] = {
      {WM_MOUSEMOVE, MK_SHIFT | MK_LBUTTON, Pack(-3, 7), {}, true, {"mouse ks=18 x=-3 a=0 b=0 y=7"}},
      {WM_RBUTTONUP, MK_CONTROL, Pack(1, 2), {}, true, {"mouse ks=8 x=1 a=2 b=4 y=2"}},
      {WM_MBUTTONDOWN, MK_MBUTTON, Pack(0, 0), {VK_MENU}, true, {"mouse ks=68 x=0 a=1 b=5 y=0"}},
      {WM_RBUTTONDOWN, MK_RBUTTON, Pack(4, 4), {VK_RWIN}, true, {"mouse ks=33 x=4 a=1 b=4 y=4"}},
      {WM_LBUTTONDBLCLK, MK_LBUTTON, Pack(5, 6), {}, true,
       {"mouse ks=16 x=5 a=1 b=1 y=6", "mouse ks=16 x=5 a=3 b=1 y=6"}},
      {WM_MOUSEWHEEL, (static_cast<WPARAM>(static_cast<uint16_t>(-240)) << 16) | MK_SHIFT,
       Pack(15, 30), {}, true, {"wheel ks=2 x=5 n=-2 y=10"}},
      {WM_KEYDOWN, 'A', Pack(1, 0x1E) | (1 << 29), {}, true, {"key ks=4 key=65 a=1"}},
      {WM_CHAR, 0xE9, 1, {}, true, {"key ks=0 key=233 a=2"}},  // UTF-16 as it comes
      {WM_SYSKEYUP, 'A', 1, {VK_SHIFT, VK_CONTROL}, true, {"key ks=10 key=65 a=0"}},
      {WM_DEADCHAR, '^', 1, {}, true, {}},
      {0x000F, 0, 0, {}, false, {}},
  };
  for (const auto& c : cases) {
    SetKeys(c.held, true);
    Decoded out;
    EXPECT_EQ(Decode(TMsgRecord{c.msg, c.wParam, c.lParam, 0}, out), c.handled) << c.msg;
    EXPECT_EQ(out.records, c.records) << c.msg;
    SetKeys(c.held, false);
  }
}

TEST_F(InputDecodingTest, WheelAccumulatesPartialNotches) {
  const WPARAM plus40 = static_cast<WPARAM>(40) << 16;
  Decoded out;
  // At 40 units per message the first two stay in the accumulator and the third reaches 120,
  // giving the single notch; Pack(10, 20) is the window origin, hence x=0 y=0.
  for (int i = 0; i < 3; ++i) Decode(TMsgRecord{WM_MOUSEWHEEL, plus40, Pack(10, 20), 0}, out);
  ASSERT_EQ(out.records, (std::vector<std::string>{"wheel ks=0 x=0 n=1 y=0"}));
  // The registered wheel message counts into the same accumulator; the remainder is kept.
  InitGlobalWndAPI();
  InitInputDecoding();
  ASSERT_NE(WheelRollMessage(), 0u);
  const WPARAM minus200 = static_cast<WPARAM>(static_cast<uint16_t>(-200)) << 16;
  const WPARAM minus80 = static_cast<WPARAM>(static_cast<uint16_t>(-80)) << 16;
  out.records.clear();
  Decode(TMsgRecord{WM_MOUSEWHEEL, minus200, Pack(10, 20), 0}, out);  // -1 notch, -80 kept
  Decode(TMsgRecord{WheelRollMessage(), minus80, Pack(10, 20), 0}, out);  // -160: -1, -40 kept
  EXPECT_EQ(out.records, (std::vector<std::string>{"wheel ks=0 x=0 n=-1 y=0", "wheel ks=0 x=0 n=-1 y=0"}));
  DoneGlobalWndAPI();
}

TEST_F(InputDecodingTest, AKeyZeroedByItsHandlerSuppressesItsCharacter) {
  Decoded out;
  // Zeroing the key on B's key-down drops the following 'b' character, while C, left unchanged,
  // still yields its 'c' (99) record.
  out.replaceKeyWith = 0;
  Decode(TMsgRecord{WM_KEYDOWN, 'B', 1, 0}, out);
  Decode(TMsgRecord{WM_CHAR, 'b', 1, 0}, out);
  out.replaceKeyWith = 0xFFFF;
  Decode(TMsgRecord{WM_KEYDOWN, 'C', 1, 0}, out);
  Decode(TMsgRecord{WM_CHAR, 'c', 1, 0}, out);
  EXPECT_EQ(out.records, (std::vector<std::string>{"key ks=0 key=66 a=1", "key ks=0 key=67 a=1",
                                                   "key ks=0 key=99 a=2"}));
}

TEST_F(InputDecodingTest, TranslationGivesCharactersFromTheKeyDown) {
  // With translation on, the key-down itself yields the character record and the later WM_CHAR
  // yields none; the held Shift shows as ks=2 in both records.
  SetKeyTranslation(true);
  SetKeys({VK_SHIFT}, true);
  Decoded out;
  Decode(TMsgRecord{WM_KEYDOWN, 'Q', 1, 0}, out);
  Decode(TMsgRecord{WM_CHAR, 'Q', 1, 0}, out);  // ignored: the key-down gave the character
  SetKeyTranslation(false);
  EXPECT_EQ(out.records, (std::vector<std::string>{"key ks=2 key=81 a=1", "key ks=2 key=81 a=2"}));
}

}  // namespace
