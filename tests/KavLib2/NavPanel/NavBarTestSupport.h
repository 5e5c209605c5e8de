// Skins for the navigation bar tests: ini documents from text, flat-colour pictures served by a
// counting loader, and the bar's callbacks recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KavLib2/NavPanel/NavBar2.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/oxUTF8.h"

// Builds the skin from text, as ReadSkin would get it from a file. The returned reference keeps
// the document alive while callers pass ini.get() to ReadSkin.
inline TRef<TIniFile> IniOf(const std::string& text) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  ini->LoadFromText(text);
  return ini;
}

// InitBitmapUnits runs before the pixel-format lookup. The 32-bit A8R8G8B8 format is what lets
// PixelOf read each pixel as one uint32_t from Row32.
inline TRef<TSysBitmap> FlatPicture(int32_t width, int32_t height, uint32_t colour) {
  InitBitmapUnits();
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, FindOrCreatePixelFormat(u"A8R8G8B8"));
  bitmap->FillRect(TRect{0, 0, width, height}, colour);
  return bitmap;
}

// Plays the bar's host: it serves pictures from Pictures by exact path and keeps what each
// callback reports, so tests can check loads, redraw rectangles and clicks.
struct TBarRecorder {
  std::map<std::u16string, TRef<TSysBitmap>> Pictures;  // by path
  // Calls per path. Tests expect 1 for every path, which shows that files shared by several
  // objects are loaded once.
  std::map<std::u16string, int> Loads;
  std::vector<std::u16string> Asked;  // every path asked for, in order
  // Rectangles in the order the bar reports them. Tests clear Changes between steps to look at one
  // step's redraws.
  std::vector<TRect> Changes, CornerChanges;
  std::vector<int32_t> Clicks;
  std::vector<double> Seeks, Volumes;
  // What OnQueryPlaying answers. Changing it takes effect at the bar's next UpdateTime poll.
  bool Playing = true;
  double Duration = 0;
  bool Corner = false;

  // Call this before ReadSkin, because pictures arrive only through OnLoadImage. OnQueryCorner is
  // set only when withCorner is true.
  void Wire(TCustomNavBar* bar, bool withCorner = false) {
    // A path missing from Pictures is still counted, but bitmap is left as it was.
    bar->OnLoadImage = [this](TCustomNavBar*, const std::u16string& path, TRef<TSysBitmap>& bitmap) {
      Asked.push_back(path);
      ++Loads[path];
      auto found = Pictures.find(path);
      // A copy: the bar owns what it gets.
      if (found != Pictures.end()) {
        TSysBitmap* p = found->second.get();
        bitmap = CreateSysBitmap(p->Width, p->Height, p->PixelFormat);
        bitmap->CopyPixels(TRect{0, 0, p->Width, p->Height}, p, TPoint{0, 0});
      }
    };
    bar->OnImageChanged = [this](TCustomNavBar*, const TRect& rect) { Changes.push_back(rect); };
    bar->OnCornerImageChanged = [this](TCustomNavBar*, const TRect& rect) { CornerChanges.push_back(rect); };
    bar->OnButtonClick = [this](TCustomNavBar*, int32_t index) { Clicks.push_back(index); };
    bar->OnQueryPlaying = [this](TCustomNavBar*) { return Playing; };
    bar->OnQueryDuration = [this](TCustomNavBar*) { return Duration; };
    bar->OnSeek = [this](TCustomNavBar*, double time) { Seeks.push_back(time); };
    bar->OnVolumeChanged = [this](TCustomNavBar*, double volume) { Volumes.push_back(volume); };
    if (withCorner) bar->OnQueryCorner = [this] { return Corner; };
  }
};

// Reads pixel x of row y. The bitmap must have the 32-bit layout that FlatPicture makes.
inline uint32_t PixelOf(TSysBitmap* bitmap, int32_t x, int32_t y) { return bitmap->Row32(y)[x]; }
