// The installed-font back end for tests: DejaVu-only fontconfig, the font utilities and the
// vectorizer installed, no font replacer (tests that want one install it). Removed again when
// the test ends, so tests without fonts keep their stand-ins.
#pragma once

#include <gtest/gtest.h>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/winFontReplacer.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winVectorizer.h"
#include "support/DejaVuFonts.h"

class FontBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testfonts::UseDejaVuFonts()) GTEST_SKIP() << "fonts-dejavu-core missing";
    InitSysImage();
    InitWinFontUtils();
    InitWinVectorizer();
  }
  void TearDown() override {
    DoneFontReplacer();
    DoneWinVectorizer();
    DoneWinFontUtils();
  }
  static TFontParams Font(const std::u16string& name, float size, uint8_t style = 0) {
    return MakeFontParams(name, size, style, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), true);
  }
};
