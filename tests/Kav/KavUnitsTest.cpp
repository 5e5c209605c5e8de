/*
 * Checks the player's start-up list of units and the runner that starts and stops it. Two tests
 * hold the list's positions against the fixed order in kStartUpOrder, the open places and the
 * reasons in kNotBuilt. Two more drive InitUnits, DoneUnits and StartUnits over small lists of
 * their own, whose rows log into gCalls. The last test runs the disabled child test in a fresh
 * process, with environment variables naming an output file and a scratch folder. The child starts
 * the list in stages and writes what each hook and registry answers into bracketed sections, which
 * the parent splits with Section and compares line by line.
 */
#include "Kav/KavViewer/KavUnits.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/ImageTaskList.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/oxKavSlideEffect.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/oxKavCompositeAudio.h"
#include "KavLib2/KavViewer/oxKavCompositeParams.h"
#include "KavLib2/KavViewer/oxKavMusicLoader2.h"
#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/3DBasics/Dev3DCore.h"
#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Composite/oxFrameBevel.h"
#include "RoViz/Composite/oxFrameForms.h"
#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxThemedBevel.h"
#include "RoViz/Composite/oxThemedSpeedButtonTheme.h"
#include "RoViz/Composite/oxThemedProgressBarTheme.h"
#include "RoViz/Composite/oxThemedCheckBoxTheme.h"
#include "RoViz/Composite/oxThemedButtonTheme.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Graphics/oxImageLib.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Music/MusicClasses.h"
#include "RoViz/Music/MusicTypes.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Music/winWavConverters.h"
#include "RoViz/Text/oxTextElement.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/oqSysServices.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxTextReader.h"
#include "RoViz/oxUTF8.h"
#include "kvdemo/DemoShow.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "Kav/support/TinyGif.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "support/ChildProcess.h"

namespace {

// Every place of the start-up order: the player's own units and the service units between
// them. A row of the list sits at one of these, or at one of the places the order leaves open
// (the common dialogs beside the dialog units, the overlay before the main unit, the slide hosts'
// picture worker beside the slide drawer).
const std::set<int32_t> kStartUpOrder = {
    5,   6,   9,   10,  11,  12,  14,  15,  17,  18,  20,  21,  22,  24,  26,  27,  28,  30,  31,  40,
    41,  42,  43,  47,  48,  49,  54,  59,  64,  68,  75,  77,  78,  80,  81,  83,  84,  85,  89,  90,
    91,  93,  95,  98,  102, 103, 108, 110, 111, 121, 122, 129, 136, 137, 139, 140, 146, 147, 148, 149,
    150, 152, 153, 154, 155, 157, 158, 161, 162, 164, 165, 166, 172, 175, 176, 177, 178, 179, 180, 181,
    183, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 208,
    210, 212, 216, 218, 219, 220, 230, 233, 235, 236, 239, 248, 250, 253, 255, 260, 265, 268, 270, 271,
    272, 273, 274, 277, 278, 285, 286, 287, 288, 289, 290, 298, 300, 310, 316, 317, 323, 325, 326, 330,
    331, 332, 333, 336, 338, 339, 342, 343, 344, 345, 351, 357, 362, 364, 370, 371, 375, 384, 389, 397};
// These places hold no number of kStartUpOrder, but the first test still accepts a row at them.
// The second test walks only kStartUpOrder, so it never asks for a row or a reason here.
const std::set<int32_t> kOpenPlaces = {324, 372, 396};

// The places of the order that have no row of their own here, and why.
const std::map<int32_t, const char*> kNotBuilt = {
    {10, "the narrow version record is read by the system-information start-up at 9"},
    {11, "the version class is worked out by the system-information start-up at 9"},
    {12, "no formatting unit keeps texts that need start-up: its texts are constants"},
    {14, "the clock's start is taken by the system-information start-up at 9"},
    {18, "debug output belongs to the assertion unit (31); its texts are constants"},
    {20, "the case-folding data is compiled into the case-folding unit (21)"},
    {22, "no string-utility unit has state to set up"},
    {77, "no text-style unit of its own: the text parameters are constants"},
    {91, "no value-converter unit of its own: its tables are constants"},
    {137, "the program keeps one log; nothing writes to a second one"},
    {147, "the mark-class table is built with the character records at 146"},
    {148, "the GDI text entries are registered with the font utilities at 139"},
    {158, "the character-class table is built with the character records at 146"},
    {179, "the theme drawing helpers are part of oxThemedControlUtils (166)"},
    {181, "TClipbrd is declared by oxFormServices (183)"},
    {253, "COM needs no start-up here and no routine asks for the shell's folder or allocator"},
    {270, "the colour-management binding belongs to the JPEG colour-profile unit (272)"},
    {271, "the colour-management lock is a constant-initialised mutex of the unit at 272"},
    {389, "the one portable row blend of 81 serves the byte rows too: nothing to pick"},
};

// Positions must rise strictly, which also forbids two rows at one place. Every position lies in
// one of the two sets, and the largest value in either set is 397.
TEST(PlayerUnitsTest, ListRunsInStartUpOrderOnceEach) {
  const auto& units = PlayerUnits();
  ASSERT_FALSE(units.empty());
  std::set<std::string> names;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(units[i].Name);
    EXPECT_TRUE(units[i].Init || units[i].Done) << "a row that neither starts nor frees anything";
    EXPECT_TRUE(names.insert(units[i].Name).second) << "listed twice";
    EXPECT_TRUE(kStartUpOrder.count(units[i].Position) || kOpenPlaces.count(units[i].Position))
        << "no unit starts at " << units[i].Position;
    if (i > 0) {
      EXPECT_GT(units[i].Position, units[i - 1].Position);
    }
  }
  // The hooks that several units set end as the order decides only when the chaining units
  // come after the ones they chain.
  auto position = [&](const std::string& name) {
    // Returns -1 for a name that has no row in the list.
    for (const auto& u : units)
      if (name == u.Name) return u.Position;
    return -1;
  };
  EXPECT_LT(position("NavBar2"), position("VideoNavBar"));
  EXPECT_LT(position("oxKavObjects4"), position("KavViewPort"));
  EXPECT_LT(position("KavViewPort"), position("KavVideoObject"));
  EXPECT_LT(position("oxLog"), position("oxCommandLine"));
  EXPECT_LT(position("DirectSound"), position("winMusicClasses"));
  // Positions rise strictly and none exceeds 397, so MainUnit is necessarily the last row.
  EXPECT_EQ(position("MainUnit"), 397);
}

// The two bools must differ, so each place has a row or a reason but never both. For example,
// place 9 has no reason and must have a row; place 10 has a reason and must have none.
TEST(PlayerUnitsTest, EveryPlaceOfTheOrderHasItsRowOrAReason) {
  std::set<int32_t> rows;
  for (const auto& unit : PlayerUnits()) rows.insert(unit.Position);
  for (int32_t place : kStartUpOrder) {
    SCOPED_TRACE(place);
    const bool left = kNotBuilt.count(place) != 0;
    EXPECT_NE(rows.count(place) != 0, left) << (left ? "a row and a reason" : "no row and no reason");
  }
  // Every reason must name a place of the order, so a reason cannot sit at an open place or at a
  // number outside the order.
  for (const auto& [place, reason] : kNotBuilt) EXPECT_TRUE(kStartUpOrder.count(place)) << place << ": " << reason;
}

// ---- the runner, over a list of its own ----------------------------------------------------

std::vector<std::string> gCalls;

// Each instantiation is a separate function, so every row has its own pointer and logs its own
// number.
template <int N>
void InitRow() {
  gCalls.push_back("init " + std::to_string(N));
}
template <int N>
void DoneRow() {
  gCalls.push_back("done " + std::to_string(N));
}
// The log entry comes before the throw, so the expected calls show that the failing Init was
// entered.
void FailingRow() {
  gCalls.push_back("init fails");
  throw std::runtime_error("the device is gone");
}

// The third argument is a position limit. Up to 25, rows 10 and 20 run Init, and 25 has none, yet
// started becomes 3 because it counts rows passed. Repeating the call starts nothing more. Raising
// the limit to 30 runs only row 30 and gives 4. DoneUnits then walks back from row 30, skipping
// the missing Done of row 20, so it logs 30, 25, 10 and sets started to 0.
TEST(PlayerUnitsTest, RunnerStartsUpToAPlaceAndShutsDownInReverse) {
  const std::vector<TPlayerUnit> units = {
      {10, "a", &InitRow<10>, &DoneRow<10>},
      {20, "b", &InitRow<20>, nullptr},
      {25, "made on first use", nullptr, &DoneRow<25>},
      {30, "c", &InitRow<30>, &DoneRow<30>},
      {40, "d", &InitRow<40>, &DoneRow<40>},
  };
  gCalls.clear();
  int32_t started = 0;
  InitUnits(units, started, 25);
  EXPECT_EQ(started, 3);
  InitUnits(units, started, 25);  // nothing more up to the same place
  InitUnits(units, started, 30);
  EXPECT_EQ(started, 4);
  DoneUnits(units, started);
  EXPECT_EQ(started, 0);
  DoneUnits(units, started);  // a second shutdown finds nothing started
  EXPECT_EQ(gCalls,
            (std::vector<std::string>{"init 10", "init 20", "init 30", "done 30", "done 25", "done 10"}));
}

TEST(PlayerUnitsTest, FailedStartUpStopsShutsDownWhatRanAndSaysWhy) {
  const std::vector<TPlayerUnit> units = {
      {10, "a", &InitRow<10>, &DoneRow<10>},
      {20, "b", &InitRow<20>, &DoneRow<20>},
      {30, "broken", &FailingRow, &DoneRow<30>},
      {40, "d", &InitRow<40>, &DoneRow<40>},
  };
  gCalls.clear();
  int32_t started = 0;
  // Capture must begin before StartUnits writes its report; GetCapturedStderr ends the capture and
  // returns the text.
  testing::internal::CaptureStderr();
  // The throw at row 30 stops the run, so row 40 never starts. Rows 20 and 10 are shut down in
  // reverse order, started drops back to 0, and stderr names both the row and the exception's
  // message.
  const bool ok = StartUnits(units, started);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(started, 0);
  // The failed unit's shutdown never runs, nor anything after it.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"init 10", "init 20", "init fails", "done 20", "done 10"}));
  EXPECT_NE(err.find("broken"), std::string::npos) << err;
  EXPECT_NE(err.find("the device is gone"), std::string::npos) << err;

  // The counter that the failure reset to 0 serves a fresh start. The first two rows start in
  // full, started becomes 2, and DoneUnits takes them down again.
  gCalls.clear();
  const std::vector<TPlayerUnit> sound = {units[0], units[1]};
  EXPECT_TRUE(StartUnits(sound, started));
  EXPECT_EQ(started, 2);
  DoneUnits(sound, started);
}

// ---- the whole list, in a process of its own ------------------------------------------------

std::string ClassName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer or null, which std::free accepts either way. On any
  // failure status the mangled name is used as it is.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

template <typename T>
std::string ClassOf(T* object) {
  // For a polymorphic class, typeid of the dereferenced object names its dynamic type, so the
  // answer is the concrete class a factory made. A null pointer gives "none".
  return object ? ClassName(typeid(*object)) : "none";
}

int32_t ThreadCount() {
  int32_t n = 0;
  // Each entry under /proc/self/task is one thread of this process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// What an allocator raises, or "gives something".
template <typename F>
std::string Raised(F&& call) {
  // The quoted part is the text between the first two single quotes; "x 'y' z" gives "y". Text
  // with fewer than two quotes is returned whole.
  try {
    call();
    return "gives something";
  } catch (const std::exception& e) {
    // The assertion's own text quotes its message.
    const std::string text = e.what();
    const size_t open = text.find('\'');
    const size_t close = open == std::string::npos ? open : text.find('\'', open + 1);
    return close == std::string::npos ? text : text.substr(open + 1, close - open - 1);
  }
}

// Values a hook holds before the units that chain it in front run; after the whole list the
// hook answers differently.
struct TEarlyHooks {
  // All members start null. The child fills them at set stages of start-up, and WiringTable
  // compares the hooks after the full list against them, to tell a replaced hook from the early
  // one.
  TFormStateHook State = nullptr;
  TFormLayeredHook Layered = nullptr;
  TFormAlphaHook Alpha = nullptr;
  TAllocFocusHelperHook Focus = nullptr;
  TSystemServiceHooks Services{};
  // The toolkit's defaults, before the themed units replace them.
  TAllocFrameBevelHook Bevel = nullptr;
  TAllocFrameScrollBarHook ScrollBar = nullptr;
  TAllocFrameTabControlHook TabControl = nullptr;
  TAllocFrameButtonHook Button = nullptr;
  TAssertionHook Assertion = nullptr;
};

template <typename P>
std::string Is(P value, P expected, const char* name) {
  // Three answers: "none" for a null value, name when it equals expected, and "other" otherwise.
  return !value ? "none" : value == expected ? name : "other";
}

using playertest::TinyGif;

// A 2 x 2 24-bit BMP.
std::string TinyBmp() {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const std::string pixels(16, '\x40');  // two rows of 6 bytes, each padded to 8
  // 54 is the 14-byte file header plus the 40-byte info header, so the file is 70 bytes. The
  // fields then give width 2, height 2, one plane, 24 bits, no compression, 16 bytes of pixels,
  // the two resolution fields, and no palette entries.
  return "BM" + u32(54 + 16) + u32(0) + u32(54) + u32(40) + u32(2) + u32(2) + u16(1) + u16(24) + u32(0) + u32(16) +
         u32(2835) + u32(2835) + u32(0) + u32(0) + pixels;
}

std::string DemoFile(const char* name) {
  // A missing file yields an empty string rather than an error.
  std::ifstream in(std::string(KAV_DEMO_DIR) + "/files/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The files the video-source factory is asked about: a GIF and a clip.
std::vector<std::pair<std::u16string, std::string>> VideoFiles() {
  const std::vector<uint8_t> clip = av_fixtures::EncodeVideoClip({});
  return {{u"x.gif", TinyGif()}, {u"x.avi", std::string(clip.begin(), clip.end())}};
}

// The registries the list fills, asked in their order: the store each image loader's
// extension gives, the reader each text mark picks, the class of each object filter.
std::vector<std::string> RegistryTable() {
  std::vector<std::string> t;
  // Splitting "\xFF\xFE" from "a" keeps the hex escape from swallowing the letter. The explicit
  // length of 4 keeps the embedded zero byte.
  const std::pair<const char16_t*, std::string> pictures[] = {
      {u"x.jpg", DemoFile("slide1.jpg")}, {u"x.png", DemoFile("logo.png")}, {u"x.bmp", TinyBmp()},
      {u"x.dib", TinyBmp()},              {u"x.gif", TinyGif()},
  };
  // The program body loads the PNG decoder library once the list ran.
  InitImageLib();
  for (const auto& [name, bytes] : pictures) {
    std::string store = "none";
    // A loader that throws puts its message in the row, so the comparison shows the message
    // instead of the child ending.
    try {
      store = ClassOf(LoadImageStore(MakeRef<TStringStream>(bytes).detach(), name, true, nullptr, nullptr, false).get());
    } catch (const std::exception& e) {
      store = e.what();
    }
    t.push_back("loader " + WideToUtf8(name) + ": " + store);
  }
  // The image library is closed once the loaders have been asked, and the text readers and filters
  // do not need it.
  DoneImageLib();
  const std::pair<const char*, std::string> marks[] = {
      {"FF FE", std::string("\xFF\xFE" "a\0", 4)},
      {"FE FF", std::string("\xFE\xFF\0" "a", 4)},
      {"EF BB BF", "\xEF\xBB\xBF" "a"},
      {"none", "a"},
  };
  for (const auto& [mark, bytes] : marks) {
    TRef<TStringStream> stream = MakeRef<TStringStream>(bytes);
    t.push_back(std::string("text reader ") + mark + ": " + ClassOf(FindTextReader(stream.get()).get()));
  }
  std::string filters;
  for (const char* name : {"Levels", "Colorization", "BrightContrast", "HSL", "Colorisation2", "Colorisation3", "Invert",
                           "Unknown"}) {
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    // Each filter is read from a one-section document whose object line names it with the Filter
    // type. "Unknown" must make no filter at all.
    doc->LoadFromText(std::string("[S]\r\nobject ") + name + ":Filter\r\nend\r\n");
    t.push_back(std::string("filter ") + name + ": " +
                ClassOf(CreateObjectFilter(doc->FindSection(u"S")->FindObject(Utf8ToWide(name))).get()));
  }
  return t;
}

// The wiring after the whole list, one line a hook or a question put to it.
std::vector<std::string> WiringTable(const TEarlyHooks& early, const std::string& scratch) {
  std::vector<std::string> t;
  TNavBarFactory bars = NavBarFactory();
  // "video" and "Video" differ only in case, yet the expected classes differ: only the lower-case
  // name gives TVideoNavBar.
  for (const char16_t* name : {u"video", u"Video", u"x"}) {
    TRef<TCustomNavBar> bar = bars ? bars(name) : nullptr;
    t.push_back("NavBarFactory " + WideToUtf8(name) + ": " + ClassOf(bar.get()));
  }
  TRef<TKavObjectProps> props = MakeRef<TKavObjectProps>();
  // Codes run 1 to 11, and 11 is expected to create nothing. Every object made is freed at once.
  for (int32_t code = 1; code <= 11; ++code) {
    TKavObject* object = CreateSlideObject(code, nullptr, props.get());
    t.push_back("creator " + std::to_string(code) + ": " + ClassOf(object));
    if (object) object->Free();
  }
  t.push_back("creator in front: " + Is(SlideObjectCreator(), &VideoCreateSlideObject, "video"));
  // SetMainImageFinder returns the finder it replaces. Setting null and then restoring the old
  // value reads the hook and leaves it unchanged.
  TMainImageFinder finder = SetMainImageFinder(nullptr);
  SetMainImageFinder(finder);
  t.push_back("main-image finder: " + Is(finder, &VideoFindMainImage, "video"));
  t.push_back("group 12: " + Is(GetSlideEffectFilterHook(), &CreateRealSlideFilter, "CreateRealSlideFilter"));
  t.push_back("sound device: " + Is(SoundDeviceFactoryHook, &CreateSoundDevice, "CreateSoundDevice"));
  t.push_back("converter: " + Is(ConverterFactoryHook, &ConverterFactory, "ConverterFactory"));
  t.push_back("music player: " + Is(CreateMusicPlayer, &CreateMusicPlayerClass, "CreateMusicPlayerClass"));
  t.push_back("media opener: " + Is(DecoderOpenerHook, &OpenDecoderInfo, "OpenDecoderInfo"));
  t.push_back("composite info: " + Is(CompositeInfoHook, &GetCompositeInfo, "GetCompositeInfo"));
  t.push_back("composite name: " + Is(CompositeNameHook, &IsComposite, "IsComposite"));
  {
    // A show naming an Ogg plug-in of its own gets the program's.
    TRef<TIniFile> project = MakeRef<TIniFile>();
    project->LoadFromText("[Main]\r\nopt_oggpath=show\\ogg.dll\r\n");
    // The plug-ins are uninstalled again, so the next run of this table starts from the same
    // state.
    InstallDecoderPlugins(project->FindSection(u"Main"));
    t.push_back(std::string("ogg plug-in: ") + (InstalledOggPlugin().ends_with(u"\\kavogg.dll") ? "ours" : "none"));
    UninstallDecoderPlugins();
  }
  t.push_back("composite converter: " +
              Is(CompositeConverterHook, &CreateCompositeConverter, "CreateCompositeConverter"));
  t.push_back("3D engine: " + Is(Get3DEngineFactory(), &CreateEngine9, "CreateEngine9"));
  t.push_back("vectorizer: " + ClassOf(CreateVectorizer().get()));
  t.push_back("font thread: " + ClassOf(CreateFontThread().get()));
  {
    TRef<TBitmap> bitmap = CreateBitmap(4, 4, FindOrCreatePixelFormat(u"A8R8G8B8"), {}, nullptr, nullptr);
    t.push_back("bitmap: " + ClassOf(bitmap.get()));
  }
  for (const auto& [name, bytes] : VideoFiles()) {
    TRef<TFrameSource> source = OpenVideoSource(MakeRef<TStringStream>(bytes).detach(), true, name);
    t.push_back("video source " + WideToUtf8(name) + ": " + ClassOf(source.get()));
  }
  // The file hooks: what one writes the other reads.
  const std::u16string file = Utf8ToWide(scratch + "/hooks.bin");
  std::string read = "none";
  try {
    // What WriteFile wrote, ReadFile must give back as "kav". An exception's text takes the place
    // of the bytes.
    TRef<TStream> out = WriteFile(file, true);
    const uint8_t bytes[3] = {'k', 'a', 'v'};
    if (out) out->Write(std::span<const uint8_t>(bytes, 3), 3);
    out.reset();
    TRef<TStream> in = ReadFile(file);
    uint8_t back[3] = {};
    if (in && in->Read(std::span<uint8_t>(back, 3), 3) == 3) read = std::string(back, back + 3);
  } catch (const std::exception& e) {
    read = e.what();
  }
  t.push_back("file hooks: " + read);
  t.push_back(std::string("assertion hook: ") +
              (GetAssertionHook() == early.Assertion ? "the one of the exception unit" : "the reporter"));
  t.push_back("identity table: " + std::to_string(IdentityTable()[200]));
  const TSystemServiceHooks& services = SystemServiceHooks();
  // The early copy was taken after start-up up to 343. All four entries must differ from it to
  // count as the utilities; a single unchanged entry reports the stubs.
  t.push_back(std::string("system services: ") +
              (services.MarkAsScreenSaver != early.Services.MarkAsScreenSaver &&
                       services.KeepDisplayOn != early.Services.KeepDisplayOn &&
                       services.RestoreDisplay != early.Services.RestoreDisplay &&
                       services.IsAnotherInstanceRunning != early.Services.IsAnotherInstanceRunning
                   ? "the utilities"
                   : "the stubs"));
  t.push_back(std::string("focus helper: ") +
              (AllocFocusHelper == &GetRootFocusHelper ? "root" : AllocFocusHelper ? "window root first" : "none"));
  {
    // One fresh styles object serves all six theme allocators, and each allocator is called only
    // when set.
    TRef<TControlStyles> styles = MakeRef<TControlStyles>();
    t.push_back("bevel theme: " + ClassOf(AllocWinBevelTheme ? AllocWinBevelTheme(styles.get()) : nullptr));
    t.push_back("button theme: " + ClassOf(AllocButtonTheme ? AllocButtonTheme(styles.get()) : nullptr));
    t.push_back("check-box theme: " + ClassOf(AllocCheckBoxTheme ? AllocCheckBoxTheme(styles.get()) : nullptr));
    t.push_back("radio theme: " + ClassOf(AllocRadioButtonTheme ? AllocRadioButtonTheme(styles.get()) : nullptr));
    t.push_back("speed-button theme: " +
                ClassOf(AllocSpeedButtonTheme ? AllocSpeedButtonTheme(styles.get()) : nullptr));
    t.push_back("progress-bar theme: " +
                ClassOf(AllocProgressBarTheme ? AllocProgressBarTheme(styles.get()) : nullptr));
  }
  // The early values date from start-up up to 164, and for the bevel up to 175. All three must
  // have changed to count as themed.
  t.push_back(std::string("bevel, scroll-bar and tab-control allocators: ") +
              (AllocFrameBevel != early.Bevel && AllocFrameScrollBar != early.ScrollBar &&
                       AllocFrameTabControl != early.TabControl
                   ? "themed"
                   : "defaults"));
  t.push_back(std::string("image tasks: ") + (HostImageTasksHook == &StartImageTaskWorker ? "a worker a host" : "none"));
  t.push_back(std::string("form hooks: ") +
              (FormStateHook != early.State && FormLayeredHook != early.Layered && FormAlphaHook != early.Alpha
                   ? "windows first"
                   : "do nothing"));
  // The default raises before it looks at its owner; a themed button needs a real one.
  t.push_back("AllocFrameButton: " + (AllocFrameButton == early.Button
                                          ? Raised([] { AllocFrameButton(nullptr, nullptr); })
                                          : std::string("themed")));
  return t;
}

std::string Joined(const std::vector<std::string>& lines) {
  // Every line ends with a newline, so a failed comparison of two joined tables prints readable
  // text.
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Reads the demo's first picture through the loaders in force.
bool JpegLoads() {
  // False for a missing or empty file, a loader that throws, or a null store. The child needs
  // false before any unit starts, expects true after the full list and false after shutdown.
  std::ifstream in(std::string(KAV_DEMO_DIR) + "/files/slide1.jpg", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) return false;
  TRef<TStringStream> stream = MakeRef<TStringStream>(bytes);
  try {
    return LoadImageStore(stream.get(), u"slide1.jpg", false, nullptr, nullptr, false) != nullptr;
  } catch (...) {
    return false;
  }
}

// The child writes its findings to the file the parent names, a section a run:
// "early", "first", "again" (a second start over a started list), "restart".
TEST(PlayerUnitsTest, DISABLED_ChildWiresTheHooksAndUnwindsThem) {
  // Exit codes 2, 3 and 4 mark a missing variable, a JPEG that loads before start-up, and an
  // incomplete start; the parent requires exit 0. std::_Exit skips atexit handlers and static
  // destructors, so the process ends right after the output is closed.
  const char* outPath = std::getenv("KAV_WIRING_OUT");
  const char* scratch = std::getenv("KAV_WIRING_SCRATCH");
  if (!outPath || !scratch) std::_Exit(2);
  std::ofstream out(outPath);
  if (JpegLoads()) std::_Exit(3);
  const int32_t threadsBefore = ThreadCount();

  TEarlyHooks early;
  // The stream unit's hooks stand until the file-stream unit replaces them.
  InitPlayerUnitsUpTo(26);
  out << "[early]\n";
  out << "ReadFile: " << Raised([] { ReadFile(u"x"); }) << "\n";
  early.Assertion = GetAssertionHook();
  out << "identity table: " << int(IdentityTable()[200]) << "\n";
  // By 164 the default button allocator still raises, and the navigation bar factory already makes
  // the video bar.
  InitPlayerUnitsUpTo(164);
  out << "AllocFrameButton: " << Raised([] { AllocFrameButton(nullptr, nullptr); }) << "\n";
  out << "NavBarFactory video: " << ClassOf(NavBarFactory()(u"video").get()) << "\n";
  early.State = FormStateHook;
  early.Layered = FormLayeredHook;
  early.Alpha = FormAlphaHook;
  early.Focus = AllocFocusHelper;
  early.ScrollBar = AllocFrameScrollBar;
  early.Button = AllocFrameButton;
  early.TabControl = AllocFrameTabControl;
  out << "focus helper: " << (early.Focus == &GetRootFocusHelper ? "root" : "other") << "\n";
  InitPlayerUnitsUpTo(175);
  early.Bevel = AllocFrameBevel;
  InitPlayerUnitsUpTo(343);
  early.Services = SystemServiceHooks();

  InitPlayerUnits();
  // Every row must have started, or the child ends with 4.
  if (StartedPlayerUnits() != static_cast<int32_t>(PlayerUnits().size())) std::_Exit(4);
  // Counted before anything is asked: the font-thread factory's answer is a thread.
  const int32_t threadsStarted = ThreadCount() - threadsBefore;
  out << "[first]\n" << Joined(WiringTable(early, scratch));
  // This line and the thread count are written after the table; the parent pops both before
  // comparing.
  out << "jpeg loads: " << JpegLoads() << "\n";
  out << "threads started: " << threadsStarted << "\n";
  out << "[registries]\n" << Joined(RegistryTable());

  // A second start over a started list; the line below writes a bool, so "started: 1" means the
  // list is still complete.
  InitPlayerUnits();
  out << "[again]\n" << Joined(WiringTable(early, scratch));
  out << "started: " << (StartedPlayerUnits() == static_cast<int32_t>(PlayerUnits().size())) << "\n";

  // A show's producer, its host with a picture worker, kept by the transition's shared producer
  // after the show let it go.
  TRef<TKavSource> source = sourcetest::MakeSource("[Main]\r\nopt_scr_width=640\r\n");
  {
    // The producer leaves this scope, but the shared producer keeps its host, so one picture
    // worker is still alive when counted.
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    GetSharedProducer(source.get(), producer->Host.get());
  }
  // Counted before shutdown; the parent expects 1 here and 0 after DonePlayerUnits.
  const int32_t workersUp = LiveImageTaskWorkers();
  DonePlayerUnits();
  out << "[down]\n";
  out << "started: " << StartedPlayerUnits() << "\n";
  out << "jpeg loads: " << JpegLoads() << "\n";
  out << "image tasks: " << (HostImageTasksHook ? "set" : "none") << "\n";
  out << "picture workers: " << workersUp << " then " << LiveImageTaskWorkers() << "\n";
  // The source is released only after shutdown.
  source.reset();
  {
    TRef<TIniFile> project = MakeRef<TIniFile>();
    project->LoadFromText("[Main]\r\nopt_oggpath=show\\ogg.dll\r\n");
    // After shutdown, installing reports no Ogg plug-in, so the expected line is 0.
    InstallDecoderPlugins(project->FindSection(u"Main"));
    out << "ogg plug-in installed: " << !InstalledOggPlugin().empty() << "\n";
  }

  InitPlayerUnits();
  out << "[restart]\n" << Joined(WiringTable(early, scratch));
  DonePlayerUnits();

  // With a visual-styles library that loads with its entries, progress bars take its look.
  VisualStylesProvider::Install();
  InitPlayerUnits();
  {
    TRef<TControlStyles> styles = MakeRef<TControlStyles>();
    out << "[visual styles]\nprogress-bar theme: "
        << ClassOf(AllocProgressBarTheme ? AllocProgressBarTheme(styles.get()) : nullptr) << "\n";
  }
  DonePlayerUnits();
  VisualStylesProvider::Remove();
  out.close();
  std::_Exit(0);
}

std::vector<std::string> Section(const std::string& text, const std::string& name) {
  // Returns the lines after "[name]\n" up to the next line that starts with '['; a section that is
  // absent gives an empty list.
  std::vector<std::string> lines;
  const size_t at = text.find("[" + name + "]\n");
  if (at == std::string::npos) return lines;
  // Skips the header: "[", the name, "]" and the newline, which is 8 characters for "early".
  size_t from = at + name.size() + 3;
  while (from < text.size() && text[from] != '[') {
    const size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

TEST(PlayerUnitsTest, WiringAfterTheWholeListInAFreshProcess) {
  // The registry unit's file goes to a scratch folder, never to the user's settings.
  const std::string scratch = std::string(testing::TempDir()) + "kav-units-" + std::to_string(getpid());
  // The scratch folder takes a per-process name from the pid, so runs do not share files.
  std::filesystem::create_directories(scratch);
  const std::string outPath = scratch + "/wiring.txt";
  // The child's output file is read only when it exits with 0.
  ASSERT_EQ(RunChildTest("PlayerUnitsTest.DISABLED_ChildWiresTheHooksAndUnwindsThem",
                         {{"XDG_CONFIG_HOME", scratch + "/config"},
                          {"KAV_WIRING_OUT", outPath},
                          {"KAV_WIRING_SCRATCH", scratch}}),
            0);
  std::ifstream in(outPath);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The scratch folder is removed before the comparisons, so a failed expectation still cleans up.
  std::filesystem::remove_all(scratch);

  // Messages quoted by the assertions and the answers given before the later units run.
  EXPECT_EQ(Section(text, "early"), (std::vector<std::string>{
                                        "ReadFile: oxStream.ReadFile not Assigned add oqFileStream to .dpr uses",
                                        "identity table: 0",
                                        "AllocFrameButton: AllocFrameButton not Assigned",
                                        "NavBarFactory video: TVideoNavBar",
                                        "focus helper: root",
                                    }));
  const std::vector<std::string> wiring = {
      "NavBarFactory video: TVideoNavBar",
      "NavBarFactory Video: TNavBar",
      "NavBarFactory x: TNavBar",
      "creator 1: TKavFrame",
      "creator 2: TKavBox",
      "creator 3: TKavImage",
      "creator 4: TKavImage",
      "creator 5: TKavText",
      "creator 6: TKavButton",
      "creator 7: TKavVideo",
      "creator 8: TKavViewPort",
      "creator 9: TKavMaskStencil",
      "creator 10: TKavMaskContent",
      "creator 11: none",
      "creator in front: video",
      "main-image finder: video",
      "group 12: CreateRealSlideFilter",
      "sound device: CreateSoundDevice",
      "converter: ConverterFactory",
      "music player: CreateMusicPlayerClass",
      "media opener: OpenDecoderInfo",
      "composite info: GetCompositeInfo",
      "composite name: IsComposite",
      "ogg plug-in: ours",
      "composite converter: CreateCompositeConverter",
      "3D engine: CreateEngine9",
      "vectorizer: TWinVectorizer",
      "font thread: TWinFontThread",
      "bitmap: TSysDirectWrapper",
      "video source x.gif: TGifVideoSource",
      "video source x.avi: TWinVideoSource",
      "file hooks: kav",
      "assertion hook: the reporter",
      "identity table: 200",
      "system services: the utilities",
      "focus helper: window root first",
      "bevel theme: TWinBevelTheme",
      "button theme: TWinXPButtonTheme",
      "check-box theme: TWinCheckBoxTheme",
      "radio theme: TWinRadioButtonTheme",
      "speed-button theme: TWinXPSpeedButtonTheme",
      // The visual-styles library never loads, so progress bars keep the standard look.
      "progress-bar theme: TProgressBarStdTheme",
      "bevel, scroll-bar and tab-control allocators: themed",
      "image tasks: a worker a host",
      "form hooks: windows first",
      "AllocFrameButton: themed",
  };
  std::vector<std::string> first = Section(text, "first");
  // The last two lines of "first" are the thread count and the JPEG check; both are popped before
  // the table is compared.
  ASSERT_GE(first.size(), 2u) << text;
  const std::string threads = first.back();
  first.pop_back();
  EXPECT_EQ(first.back(), "jpeg loads: 1");
  first.pop_back();
  EXPECT_EQ(Joined(first), Joined(wiring));
  // Start-up of the whole list starts no thread.
  EXPECT_EQ(threads, "threads started: 0");

  EXPECT_EQ(Joined(Section(text, "registries")), Joined({
                                                     "loader x.jpg: TJpegBitmapStore",
                                                     "loader x.png: TImageLibStore",
                                                     "loader x.bmp: TWrapperBitmapStore",
                                                     "loader x.dib: TWrapperBitmapStore",
                                                     "loader x.gif: TWrapperBitmapStore",
                                                     "text reader FF FE: TUnicodeReader",
                                                     "text reader FE FF: TUnicodeBEReader",
                                                     "text reader EF BB BF: TUTF8Reader",
                                                     "text reader none: TAnsiReader",
                                                     "filter Levels: TLevelsGenerator",
                                                     "filter Colorization: TColorizationGenerator",
                                                     "filter BrightContrast: TBrightContrastGenerator",
                                                     "filter HSL: THSLGenerator",
                                                     "filter Colorisation2: TColorMultiply",
                                                     "filter Colorisation3: TDoubleColorMultiply",
                                                     "filter Invert: TInvertColor",
                                                     "filter Unknown: none",
                                                 }));

  std::vector<std::string> again = Section(text, "again");
  ASSERT_FALSE(again.empty()) << text;
  // The bool written after the second start: 1 means every row is still counted as started.
  EXPECT_EQ(again.back(), "started: 1");
  again.pop_back();
  EXPECT_EQ(Joined(again), Joined(wiring)) << "a second start changed the wiring";

  // After DonePlayerUnits the counter is 0, the JPEG loader and the image-task hook are gone, and
  // the kept picture worker has ended.
  EXPECT_EQ(Section(text, "down"),
            (std::vector<std::string>{"started: 0", "jpeg loads: 0", "image tasks: none", "picture workers: 1 then 0",
                                      "ogg plug-in installed: 0"}));
  EXPECT_EQ(Joined(Section(text, "restart")), Joined(wiring)) << "start-up after a shutdown wires differently";
  // With the provider installed, progress bars take TWinProgressBarTheme instead of the standard
  // look the main table expects.
  EXPECT_EQ(Section(text, "visual styles"), (std::vector<std::string>{"progress-bar theme: TWinProgressBarTheme"}));
}

}  // namespace
