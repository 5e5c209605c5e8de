/*
 * Tests the exception unit through its public calls: default messages, OS error wording, the
 * run-error table, Format, access-violation text, ShowException, RunGuarded and the assertion
 * path. MessageBoxCapture and DebugCapture take the place of the screen and debugger, so each test
 * can read the boxes and debug lines it caused. Tests that change process-wide hooks (assertion
 * callback, thread-id hook, InitExceptions) reset them before they end.
 */
#include "RoViz/Win32/SysExceptions.h"

#include <gtest/gtest.h>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqThreads2.h"
#include "support/Capture.h"

namespace {
KAV_DECLARE_COMMON_EXCEPTION(ETestLibraryError, TCommonException);
}

TEST(Exceptions, CommonExceptionsNameTheirClassByDefault) {
  EXPECT_EQ(TCommonException().Message, "Ostrel Exception: \"TCommonException\"");
  EXPECT_EQ(EThreadError().Message, "Ostrel Exception: \"EThreadError\"");
  EXPECT_EQ(EMutexTakeOwnershipError().Message, "Ostrel Exception: \"EMutexTakeOwnershipError\"");
  EXPECT_EQ(ETestLibraryError().Message, "Ostrel Exception: \"ETestLibraryError\"");
  // A message given to the constructor replaces the default class-naming text.
  EXPECT_EQ(EThreadError("given").Message, "given");
}

TEST(Exceptions, RaiseLastOSErrorWordsTheCode) {
  // Code 0 gives a generic message instead of system text, and ErrorCode still holds the 0.
  win::SetLastError(0);
  try {
    RaiseLastOSError();
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message, "A call to an OS function failed");
    EXPECT_EQ(e.ErrorCode, 0u);
  }
  win::SetLastError(5);
  try {
    RaiseLastOSError();
    FAIL();
  } catch (const EOSError& e) {
    // The system text comes after a CR LF and carries no trailing dot.
    EXPECT_EQ(e.Message, "System Error.  Code: 5.\r\nAccess is denied");
    EXPECT_EQ(e.ErrorCode, 5u);
  }
}

TEST(Exceptions, SysErrorMessageTrimsDotsAndBlanks) {
  EXPECT_EQ(SysErrorMessage(2), "The system cannot find the file specified");
  // A code with no system text gives an empty string.
  EXPECT_EQ(SysErrorMessage(0xDEAD), "");
}

TEST(Exceptions, RunErrorTableRaisesTheRightClass) {
  EXPECT_THROW(RaiseRunError(3), EDivByZero);
  EXPECT_THROW(RaiseRunError(7), EZeroDivide);
  EXPECT_THROW(RaiseRunError(11), EAccessViolation);
  EXPECT_THROW(RaiseRunError(1), EOutOfMemory);
  // For code 99 the text comes from the I/O code, with a numbered fallback when it has no entry:
  // 42 gives 'I/O error 42'.
  struct Case { int code; int io; const char* text; };
  for (Case c : {Case{4, 0, "Range check error"}, Case{17, 0, "Variant method calls not supported"},
                 Case{99, 100, "Read beyond end of file"}, Case{99, 42, "I/O error 42"}}) {
    EXPECT_EQ(RunErrorMessage(c.code, c.io), c.text) << c.code;
  }
  try {
    // The text differs from SysErrorMessage(2), so I/O codes have wording of their own; the code
    // lands in ErrorCode.
    RaiseRunError(99, 2);
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 2);
    EXPECT_EQ(e.Message, "File not found");
  }
}

TEST(Exceptions, OSCodesMapOntoTheTable) {
  EXPECT_EQ(RunErrorFromOSCode(0xC0000094u), 3);
  EXPECT_EQ(RunErrorFromOSCode(0xC0000092u), 6);
  EXPECT_EQ(RunErrorFromOSCode(0xC0000005u), 11);
  EXPECT_EQ(RunErrorFromOSCode(0xC00000FDu), 14);
  // A code outside the mapping falls back to run error 22.
  EXPECT_EQ(RunErrorFromOSCode(0x12345678u), 22);
}

TEST(Exceptions, FormatFollowsTheSystemRules) {
  struct Case { const char* format; std::vector<TFormatArg> args; const char* expected; };
  // The sign counts toward the width, so %05d of -12 is -0012. %u reads its argument as 32-bit
  // unsigned, so -1 is 4294967295. %.2s cuts the string, and %S takes UTF-16 and writes UTF-8.
  const Case cases[] = {
      {"%d|%5d|%-5d|%05d", {int64_t(-3), int64_t(42), int64_t(7), int64_t(-12)}, "-3|   42|7    |-0012"},
      {"%x %X %#x %08X", {int64_t(255), int64_t(255), int64_t(255), int64_t(0xBEEF)}, "ff FF 0xff 0000BEEF"},
      {"%u %.3d", {int64_t(-1), int64_t(7)}, "4294967295 007"},
      {"[%s] [%.2s] [%S] %c%%", {std::string("abc"), std::string("xyz"), std::u16string(u"\u00e9"), int64_t('Z')},
       "[abc] [xy] [\xc3\xa9] Z%"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
  // Output is capped at 2048 characters, whether the length comes from the format or from a long
  // %s argument.
  EXPECT_EQ(Format(std::string(3000, 'a'), {}).size(), 2048u);
  EXPECT_EQ(Format("%s", {std::string(5000, 'b')}).size(), 2048u);
}

TEST(Exceptions, AccessViolationText) {
  // Addresses print as 16 hex digits, the module clause is dropped for an empty name, and the flag
  // picks Write or Read.
  EXPECT_EQ(AccessViolationText(reinterpret_cast<void*>(0x1000), "app", true, reinterpret_cast<void*>(0x10)),
            "Access violation at address 0000000000001000 in module 'app'. Write of address 0000000000000010");
  EXPECT_EQ(AccessViolationText(nullptr, "", false, nullptr),
            "Access violation at address 0000000000000000. Read of address 0000000000000000");
}

TEST(Exceptions, ShowExceptionIsSilentForAbortAndBoxesOthers) {
  DebugCapture debug;
  MessageBoxCapture boxes;
  EAbort abort("quiet");
  // EAbort is quiet: no box and no debug line.
  ShowException(&abort, nullptr);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(debug.Lines().empty());

  EThreadError error("it broke");
  ShowException(&error, nullptr);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "Application Error");
  EXPECT_EQ(boxes.Boxes()[0].flags, win::MB_ICONSTOP | win::MB_TASKMODAL);
  const std::string text = boxes.Boxes()[0].text;
  // Two spaces come before 'in module'. The message follows on its own CR LF line with a dot
  // added, and the same text goes to debug output.
  EXPECT_EQ(text.rfind("Exception EThreadError  in module ", 0), 0u) << text;
  EXPECT_NE(text.find(".\r\nit broke.\r\n"), std::string::npos) << text;
  EXPECT_EQ(debug.Lines(), std::vector<std::string>{text});
}

TEST(Exceptions, TopLevelGuardShowsOnceAndAnswersExitCodeOne) {
  MessageBoxCapture boxes;
  // Any escaping exception becomes exit code 1, with a box unless it is an EAbort. A normal return
  // passes through.
  EXPECT_EQ(RunGuarded([](void*) -> int { throw EAbort("silent"); }, nullptr), 1);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(RunGuarded([](void*) -> int { throw EThreadError(); }, nullptr), 1);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(RunGuarded([](void*) { return 7; }, nullptr), 7);
}

TEST(Assertions, ReportWritesOneExactLineAndUnwindsSilently) {
  DebugCapture debug;
  MessageBoxCapture boxes;
  std::vector<std::string> told;
  SetAssertionCallback([&](const std::string& m, const std::string& f, int32_t line) {
    told.push_back(m + "|" + f + "|" + std::to_string(line));
  });
  try {
    ReportAssertion("Bitmap.GetPixels (X,Y) out of Bitmap.Size", "RoViz/Graphics/SysBitmap", 120);
    FAIL() << "no EAbort";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message,
              "Asseertion with message: 'Bitmap.GetPixels (X,Y) out of Bitmap.Size' "
              "(RoViz/Graphics/SysBitmap, line: 120)");
  }
  // Cleared while 'told' is still in scope, since the callback holds it by reference.
  SetAssertionCallback(nullptr);
  EXPECT_EQ(debug.Lines(), std::vector<std::string>{
      "Asseertion with message: 'Bitmap.GetPixels (X,Y) out of Bitmap.Size' (RoViz/Graphics/SysBitmap, line: 120)"});
  EXPECT_EQ(told, std::vector<std::string>{"Bitmap.GetPixels (X,Y) out of Bitmap.Size|RoViz/Graphics/SysBitmap|120"});
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(Assertions, StartUpHookShowsABoxUntilTheReporterStarts) {
  DebugCapture debug;
  MessageBoxCapture boxes;
  InitExceptions();
  // Before StartAssertionReporter a failed assertion also shows a box. Afterwards only the debug
  // line remains, which gives two lines but one box.
  EXPECT_THROW(KAV_ASSERT(false, "early"), EAbort);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  StartAssertionReporter();
  EXPECT_THROW(KAV_ASSERT(1 + 1 == 3, "late"), EAbort);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(debug.Lines().size(), 2u);
  DoneExceptions();
}

TEST(Assertions, ThreadIdText) {
  for (auto [id, text] : {std::pair<win::DWORD, const char*>{0x2A, "$002A"}, {0xFFFF, "$FFFF"},
                          {0x12345, "$00012345"}, {0xABCDEF01, "$ABCDEF01"}}) {
    // 'id = id' copies the structured binding, which a C++17 lambda cannot capture. Ids up to
    // 0xFFFF print four hex digits after '$', larger ones eight.
    win::SetThreadIdHook([id = id] { return id; });
    EXPECT_EQ(ThreadIdText(), text);
  }
  DebugCapture debug;
  // The hook still answers 0xABCDEF01, so the line gets that prefix and a space.
  DebugOutputWithThread("hello");
  win::SetThreadIdHook(nullptr);
  EXPECT_EQ(debug.Lines(), std::vector<std::string>{"$ABCDEF01 hello"});
}
