/*
 * Lists the player's start-up units as an ordered table of position, name and optional start and
 * shutdown routines, and starts and shuts them down by walking it. A counter of started units is
 * the only state. InitUnits moves it up through the table, stopping before the first position past
 * a limit, and DoneUnits moves it down, running shutdown routines in reverse start-up order.
 * StartUnits runs a full start; on an exception it reports the unit that threw, to standard error
 * and to the log, and shuts down what had started. The Player functions apply these to the
 * built-in table and the file's counter gStarted.
 */
#include "Kav/KavViewer/KavUnits.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include "KavLib2/3DEngine/BroomGenerator.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxDrawFilter2.h"
#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/ButtonGenerator2.h"
#include "KavLib2/Effects/oxKavEffectManager.h"
#include "KavLib2/ImageTaskList.h"
#include "KavLib2/KavClasses/oxKavActions.h"
#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlideEffect.h"
#include "KavLib2/KavClasses/oxKavSlideRandom.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/KavThirdSlide3.h"
#include "KavLib2/KavViewer/MusicConverterUnit.h"
#include "KavLib2/KavViewer/oxKavColorProfile.h"
#include "KavLib2/KavViewer/oxKavEngineTypes.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavMusicLoader2.h"
#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "KavLib2/ShadowGenerator2.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/3DBasics/Dev3DColorCubes.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Application2/winForms.h"
#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Composite/oxCtrlVectorDraw.h"
#include "RoViz/Composite/oxFormServices.h"
#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Composite/oxFrameControls.h"
#include "RoViz/Composite/oxFrameForms.h"
#include "RoViz/Composite/oxFramePanels.h"
#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Composite/oxFrameBevel.h"
#include "RoViz/Composite/oxThemedBevel.h"
#include "RoViz/Composite/oxThemedButton.h"
#include "RoViz/Composite/oxThemedCheckBox.h"
#include "RoViz/Composite/oxThemedProgressBar.h"
#include "RoViz/Composite/oxThemedProgressBarStdTheme.h"
#include "RoViz/Composite/oxThemedScrollBar.h"
#include "RoViz/Composite/oxThemedSpeedButton.h"
#include "RoViz/Composite/oxWinBevelTheme.h"
#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Composite/oxWinCheckBoxTheme.h"
#include "RoViz/Composite/oxWinProgressBarTheme.h"
#include "RoViz/Composite/oxThemedTabControl.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysBitmapAlphaUtils.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxFPReadGIF.h"
#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Graphics/oxJpegColorSpace.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "KavLib2/KavViewer/oxKavCompositeAudio.h"
#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Music/MpegInfo.h"
#include "RoViz/Music/MusicClasses.h"
#include "RoViz/Music/MusicTypes.h"
#include "RoViz/Music/winWavConverters.h"
#include "RoViz/Text/oxTextElement.h"
#include "RoViz/VectorGraphics/oxTextProducer2.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winControls.h"
#include "RoViz/Win32/winSessionInformation.h"
#include "RoViz/oxBits.h"
#include "RoViz/oxCalc.h"
#include "RoViz/oxMonitors.h"
#include "RoViz/oxStream.h"
#include "platform/d3d9/d3d9.h"
#include "platform/dsound/dsound.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Text/oxWideStringUtils.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysLock.h"
#include "RoViz/Win32/oqDriverTweak.h"
#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileStream.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/oqRegistry.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/oqSysServices.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winCommonDialogs.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winCustomDialog.h"
#include "RoViz/Win32/winFontReplacer.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winFrameForms.h"
#include "RoViz/Win32/winFrames.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winInput.h"
#include "RoViz/Win32/winPrinters.h"
#include "RoViz/Win32/winScreenDpi.h"
#include "RoViz/Win32/winThemeServices.h"
#include "RoViz/Win32/winVectorizer.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxAppPostman.h"
#include "RoViz/oxCalcUtils.h"
#include "RoViz/oxCaseFolding.h"
#include "RoViz/oxCodePages.h"
#include "RoViz/oxCommandLine.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxTempManager.h"
#include "RoViz/oxTextReader.h"
#include "RoViz/oxUTF8.h"

// Declared here, not by their headers: those define types of the same names as headers above
// (the text element's placement, the forms of the main unit).
void InitWinFontThread();
void DoneWinFontThread();
void InitMainUnit();

namespace {

// Count of kUnits entries passed by InitUnits and not yet passed back by DoneUnits; it is also the
// index of the next unit to start, from 0 up to kUnits.size().
int32_t gStarted = 0;

// The show's slides are drawn by the 3D slide drawer; every stage of its frames goes ahead.
bool AcceptDrawStage(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }
// Factory handed to SetSlideDrawerFactory by the DrawManager3D2 unit and cleared by its shutdown;
// each call makes a fresh 3D drawer whose draw-stage handler accepts every stage, and the device
// argument is not used.
TRef<TDeviceDrawer> MakeSlideDrawer(TDrawDevice*) {
  TRef<T3DDrawer> drawer = MakeRef<T3DDrawer>();
  // The handler gets a null context, which AcceptDrawStage ignores.
  drawer->OnDraw = TDrawStageHandler::From(&AcceptDrawStage, nullptr);
  return drawer;
}

// The decoder plug-in unit: the media-info opener and the loaders of its WMA and Ogg plug-ins,
// which the music player asks for the plug-ins a show names. Its shutdown unloads what the
// shows installed.
void InitDllDecoder() {
  // The opener goes in before the plug-in loaders, and DoneDllDecoder undoes the two in reverse.
  InstallDecoderOpener();
  InstallDecoderPluginLoaders();
}
void DoneDllDecoder() {
  // Installed plug-ins are removed while their loaders are still set; the loaders are then cleared
  // so nothing can load another, and the opener goes last.
  UninstallDecoderPlugins();
  SetDecoderPluginLoaders(nullptr, nullptr, nullptr, nullptr);
  UnloadDecoders();  // every slot emptied, the bridge library released
  DoneDecoderOpener();
}

// The units built so far, in their start-up order. Units whose routines take arguments or
// answer a value are wrapped.
const std::vector<TPlayerUnit> kUnits = {
    {5, "SysLock", &InitSysLock, &DoneSysLock},
    {6, "SysObj2", [] { MakeProcessDpiAware(); }, nullptr},
    {9, "oqSysInfo", &InitSysInfo, &DoneSysInfo},
    {15, "oqFileAPI", &InitFileAPI, &DoneFileAPI},
    {17, "SysExceptions", &InitExceptions, &DoneExceptions},
    {21, "oxCaseFolding", &InitCaseFolding, &DoneCaseFolding},
    {24, "oxStream", &InitStreamHooks, &DoneStreamHooks},
    {26, "oqFileUtils", &InitFileUtils, nullptr},
    {27, "oqFileStream", &InitFileStream, &DoneFileStream},
    {28, "oxBits", &InitBits, &DoneBits},
    {30, "oxLog", &InitLog, &DoneLog},
    {31, "SysAssert", &InitAssertionReporter, &DoneAssertionReporter},
    {40, "oxCommandLine", &InitCommandLine, &DoneCommandLine},
    {41, "oqRegistry", [] { LoadRegSaveKeyEx(); }, &DoneRegSaveKeyEx},
    {42, "oqDriverTweak (video 1)", &InitDriverTweakVideo1, &DoneDriverTweakVideo1},
    {43, "oqDriverTweak (video 0)", &InitDriverTweakVideo0, &DoneDriverTweakVideo0},
    {47, "oxBitmap", &InitBitmaps, &DoneBitmaps},
    {48, "SysPixelFormat", &InitPixelFormats, &DonePixelFormats},
    {49, "SysBitmap", &InitSysBitmap, &DoneSysBitmap},
    {54, "oqLoadCallBack", [] { SetLoadCallbackMode(kLoadModeRun); }, nullptr},
    {59, "NavBar2", &InstallNavBarFactory, &DoneNavBarFactory},
    {64, "oxMonitors", &InitMonitors, &DoneMonitors},
    {68, "oxTextElement", &InitTextElement, &DoneTextElement},
    {75, "oxTextProducer2", &InitTextProducer, &DoneTextProducer},
    {78, "oxKavObjectFilters", &InitKavObjectFilters, &DoneKavObjectFilters},
    {80, "processor features", &DetectCpuFeatures, nullptr},
    // One portable row blend serves every processor: nothing to pick.
    {81, "SysBitmapAlphaUtils", &InitBitmapAlphaUtils, &DoneBitmapAlphaUtils},
    {83, "FastDIB", &InitFastDIB, &DoneFastDIB},
    {84, "oxScreen", &InitMultiMonitorApi, &DoneScreenInfo},
    {85, "Dev3DApp2", &InitDev3DApp, &DoneDev3DApp},
    {89, "oxFrameSource", &InitFrameSource, &DoneFrameSource},
    {90, "oxDrawManager2", &InitDrawManager2, [] { DoneDrawManager2(); DoneColorCubes(); }},
    {93, "VideoNavBar", &InstallVideoNavBarFactory, &DoneVideoNavBarFactory},
    {95, "Direct3D9", [] { win::RegisterD3D9Module(); LoadDirect3D9(); }, [] { UnloadDirect3D9(); }},
    {98, "winWndAPI", &InitGlobalWndAPI, &DoneGlobalWndAPI},
    {102, "winHooks", &InitHookManager, &DoneHookManager},
    {103, "winAppEventList", &InitAppEventList, nullptr},
    {108, "winInput", &InitInputDecoding, nullptr},
    {110, "winApplication", &InitWinApplication, &DoneWinApplication},
    {111, "winSessionInformation", &InitSessionInformation, &DoneSessionInformation},
    {121, "oxFrameControls", &InitFrameControls, &DoneFrameControls},
    {122, "oxFrameForms", &InitFrameForms, &DoneFrameForms},
    {129, "winCursors", &InitCursors, nullptr},
    {136, "winForms", &InitWinForms, &DoneWinForms},
    {139, "winFontUtils", &InitWinFontUtils, &DoneWinFontUtils},
    {140, "SysImage", &InitSysImage, &DoneSysImage},
    {146, "oxWideStringUtils", &InitUnicodeCharInfo, nullptr},
    {149, "winFontReplacer", [] { InitFontReplacer(); }, &DoneFontReplacer},
    {150, "winTextElement", &InitWinFontThread, &DoneWinFontThread},
    {152, "winMouseCursor", &InitMouseCursors, &DoneMouseCursors},
    {153, "winFrames", &InitWinFrames, &DoneWinFrames},
    {154, "oxControlThemes", &InitControlThemes, nullptr},
    {155, "visual-styles binding", &InitUxThemeBinding, &DoneUxTheme},
    {157, "winThemes2", &InitCommonControls, &DoneThemeServices},
    {161, "oxFramePanels", &InitFramePanels, nullptr},
    {162, "oxFrameCaption", &InitFrameCaption, nullptr},
    {164, "oxStdFrameControls", &InitStdFrameControls, nullptr},
    {165, "oxThemedTabControl", &InitThemedTabControl, &DoneThemedTabControl},
    {166, "oxThemedControlUtils", &InitThemedControlUtils, &DoneThemedControlUtils},
    {172, "oxThemedScrollBar", &InitThemedScrollBar, &DoneThemedScrollBar},
    {175, "oxFrameBevel", &InitFrameBevel, nullptr},
    {176, "oxThemedBevel", &InitThemedBevel, nullptr},
    {177, "oxWinBevelTheme", &InitWinBevelTheme, nullptr},
    {178, "oxThemedButtonTheme", &InitThemedButtonTheme, nullptr},
    {180, "oxWinButtonTheme", &InitWinXPButtonTheme, &DoneWinXPButtonTheme},
    {183, "oxFormServices", &InitFormServices, &DoneFormServices},
    {189, "oxCtrlVectorDraw", &InitCtrlVectorDraw, &DoneCtrlVectorDraw},
    {190, "oxThemedCheckBoxTheme", &InitThemedCheckBoxTheme, &DoneThemedCheckBoxTheme},
    {191, "oxThemedCheckBox", &InitThemedCheckBox, nullptr},
    {192, "oxWinCheckBoxTheme", &InitWinCheckBoxTheme, nullptr},
    {193, "TRadioButtonTheme", &InitRadioButtonTheme, nullptr},
    {194, "TWinRadioButtonTheme", &InitWinRadioButtonTheme, nullptr},
    {195, "oxThemedProgressBarTheme", &InitThemedProgressBarTheme, nullptr},
    {196, "oxThemedProgressBarStdTheme", &InitThemedProgressBarStdTheme, nullptr},
    {197, "oxWinProgressBarTheme", &InitWinProgressBarTheme, nullptr},
    {198, "oxThemedSpeedButtonTheme", &InitThemedSpeedButtonTheme, nullptr},
    {199, "oxThemedSpeedButton", &InitThemedSpeedButton, nullptr},
    {200, "oxThemedProgressBar", &InitThemedProgressBar, nullptr},
    {201, "TWinXPSpeedButtonTheme", &InitWinXPSpeedButtonTheme, nullptr},
    {202, "oxThemedButton", &InitThemedButton, nullptr},
    {203, "TThemedFrameRadioButton", &InitThemedRadioButton, nullptr},
    {204, "byte tables", &InitByteTables, &DoneByteTables},
    {205, "clipboard", &InitClipboard, &DoneClipboard},
    {206, "winControlStyles", &InitWinControlStyles, nullptr},
    {208, "winFrameForms", &InitWinFrameForms, &DoneWinFrameForms},
    {210, "winFrameDrawDevice", &InitWinFrameDrawDevice, nullptr},
    {212, "DXDev3D", &InitDXDev3D, &DoneDXDev3D},
    {216, "MusicTypes", &InitMusicTypes, &DoneMusicTypes},
    {218, "FFMpegDll", &InitFFMpegDll, &DoneFFMpegDll},
    {219, "FFMpegVideoSource", &InitFFMpegVideoSource, &DoneFFMpegVideoSource},
    {220, "MpegInfo", &InitMpegInfo, &DoneMpegInfo},
    {230, "ChannelKiller", &InitChannelKiller, &DoneChannelKiller},
    {233, "MusicClasses", &InstallMusicPlayerFactory, &DoneMusicPlayerFactory},
    {235, "DllDecoder", &InitDllDecoder, &DoneDllDecoder},
    {236, "DirectSound", [] { win::InstallDirectSound(); InitDirectSound(); }, &DoneDirectSound},
    {239, "winMusicClasses", &InitMusicClasses, &DoneMusicClasses},
    {248, "winWavConverters", &InstallConverterFactory, &DoneConverterFactory},
    {250, "oxKavSlideRandom", nullptr, &DoneSlideOrder},
    {255, "oxKavFileAccessor2", &InitFileAccessor, &DoneFileAccessor},
    {260, "oxKavEffectManager", &InitEffectManager, &DoneEffectManager},
    {265, "oxKavUnpack", &InitKavUnpack, &DoneKavUnpack},
    {268, "colour profiles", &InitColorProfiles, &DoneColorProfiles},
    {272, "JPEG colour profiles", &InitJpegColorProfiles, &DoneJpegColorProfiles},
    {273, "oxCalcUtils", &InitCalcFunctions, &DoneCalcFunctions},
    {274, "oxCalc", &InitCalc, &DoneCalc},
    {277, "oxKavObjectMods", &InitKavObjectMods, nullptr},
    {278, "oxKavObjectProps", &InitKavObjectProps, nullptr},
    {285, "ShadowGenerator2", &InitShadowGenerator, &DoneShadowGenerator},
    {286, "oxTextReader", &InitTextReaders, &DoneTextReaders},
    {287, "code pages", [] { InitAnsiCodePage(); }, &DoneAnsiCodePage},
    {288, "ANSI reader", &InitAnsiReader, &DoneAnsiReader},
    {289, "ButtonGenerator2", &InitButtonGenerator2, &DoneButtonGenerator2},
    {290, "oxGlyphCache", &InitGlyphCache, &DoneGlyphCache},
    {298, "oxKavActions", &InitKavActions, &DoneKavActions},
    {300, "oxAppPostman", &InitAppPostman, &DoneAppPostman},
    {310, "ease curve", &InitEaseCurveTable, nullptr},
    {316, "broom ease", &InitBroomEaseTable, nullptr},
    {317, "oxDrawFilter2", &InitDrawFilter2, &DoneDrawFilter2},
    {323, "DrawManager3D2", [] { SetSlideDrawerFactory(&MakeSlideDrawer); }, [] { SetSlideDrawerFactory(nullptr); }},
    // Not placed by the table: the slide hosts' picture jobs run on a worker of their own.
    {324, "image-task worker", &InitImageTaskWorker, &DoneImageTaskWorker},
    {325, "oxKavObjects4", &InitKavObjects, &DoneKavObjects},
    {326, "KavViewPort", &InitKavViewPort, &DoneKavViewPort},
    // The catalogue transition's shared producer holds the last show's host, whose picture worker
    // would outlive the show: it goes before the worker unit waits for the workers.
    {330, "KavSlideEffect", &InitRealSlideFilter, [] { GetSharedProducer(nullptr, nullptr); }},
    {331, "KavVideoObject", &InitKavVideoObject, &DoneKavVideoObject},
    {332, "SysGfxLoader", &InitGfxImage, &DoneGfxImage},
    {333, "SysBitmapLoader", &InitBitmapLoader, &DoneBitmapLoader},
    {336, "winJpegLoader", &InitJpegLoader, &DoneJpegLoader},
    {338, "GifVideoSource", &InitGifVideoSource, &DoneGifVideoSource},
    {339, "GIF loader", &InitGifReader, &DoneGifReader},
    {342, "winTextVectorizer", &InitWinVectorizer, &DoneWinVectorizer},
    {343, "screen-saver stub", &InitPlayerServices, &DonePlayerServices},
    {344, "single instance", &CreateInstanceMutex, &DoneInstanceMutex},
    {345, "screen-saver utilities", &InitSysServices, &DoneSysServices},
    {351, "oxTempManager", &InitTempFolders, &DoneTempFolders},
    {357, "oxKavCompositeAudio", &InstallCompositeAudio, &DoneCompositeAudio},
    {362, "MusicConverterUnit", &InitMusicConverterUtils, &DoneMusicConverterUtils},
    {364, "oxKavMusicLoader2", &InitKavMusicLoader, &DoneKavMusicLoader},
    {370, "DPI", &InitScreenDpi, nullptr},
    {371, "winCustomDialog", &InitCustomDialog, &DoneCustomDialog},
    // Not placed by the table: with the dialog units, before the first save dialog.
    {372, "common dialogs", &InitCommonDialogs, nullptr},
    {375, "GDI wrapper", &InitFontPixelsPerInch, &DonePrinter},
    // The common controls need no start-up on this platform: the row only counts.
    {384, "winControls", &InitChildControls, &DoneChildControls},
    // Not placed by the table: the engine's overlay, before the main form can open a show.
    {396, "KavThirdSlide3", &InitThirdSlide, &DoneThirdSlide},
    {397, "MainUnit", &InitMainUnit, nullptr},
};

}  // namespace

// Exposes the built-in table so callers can drive InitUnits, DoneUnits or StartUnits with a
// counter of their own instead of gStarted.
const std::vector<TPlayerUnit>& PlayerUnits() { return kUnits; }

// started is both the number of units passed and the index of the next one, so a second call
// continues where the last one stopped. Positions must ascend through the table, because the loop
// stops at the first unit whose position exceeds lastPosition rather than skipping it. Example:
// with started 0 and lastPosition 100 it starts the units through position 98 and stops before
// 102; a later call with the maximum continues at 102.
void InitUnits(const std::vector<TPlayerUnit>& units, int32_t& started, int32_t lastPosition) {
  while (started < static_cast<int32_t>(units.size())) {
    const TPlayerUnit& unit = units[static_cast<size_t>(started)];
    if (unit.Position > lastPosition) break;
    // A unit without a start routine is still counted, so its shutdown routine runs later, as for
    // the oxKavSlideRandom row, which has only a shutdown routine.
    if (unit.Init) unit.Init();
    // The count rises only after Init returns, so a unit whose start throws is not counted: its
    // shutdown is not run, and units[started] names it for StartUnits.
    ++started;
  }
}

// Walks down from started to 0, so units end in the reverse of their start order and only the
// counted ones are shut down.
void DoneUnits(const std::vector<TPlayerUnit>& units, int32_t& started) {
  while (started > 0) {
    // The count drops before Done runs, so a unit whose shutdown throws already counts as ended
    // and a repeated call continues with the unit below it; started 3 runs Done of entries 2, 1,
    // then 0.
    const TPlayerUnit& unit = units[static_cast<size_t>(--started)];
    // Units without a shutdown routine are passed over.
    if (unit.Done) unit.Done();
  }
}

// Returns true once every unit has started; on an exception from a start routine it reports the
// failing unit, shuts down the units started before it and returns false with started at 0.
bool StartUnits(const std::vector<TPlayerUnit>& units, int32_t& started) {
  std::string failed;
  std::string text;
  try {
    // The maximum limit means no position stops the walk.
    InitUnits(units, started, std::numeric_limits<int32_t>::max());
    return true;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    // Exceptions of other types are caught too, with no message of their own to report.
    text = "unknown exception";
  }
  // An exception can only come from the routine of the unit at index started, so the guard only
  // keeps the index in range; otherwise failed stays empty.
  if (started < static_cast<int32_t>(units.size())) failed = units[static_cast<size_t>(started)].Name;
  // Example: a throw from oxLog's start with the message "x" gives "Start-up failed in oxLog: x".
  const std::string line = "Start-up failed in " + failed + ": " + text;
  std::fprintf(stderr, "kavviewer: %s\n", line.c_str());
  std::fflush(stderr);
  // The log unit may be among the ones started; it goes with the shutdown below.
  try {
    // The log may not be running, or may fail; any exception here is dropped so the shutdown still
    // happens.
    WriteToGlobalLog(Utf8ToWide(line));
  } catch (...) {
  }
  try {
    // Shuts down the units counted before the failing one, the log among them when it had started.
    DoneUnits(units, started);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavviewer: shutdown after the failed start-up: %s\n", e.what());
    // A shutdown that throws a std::exception abandons the remaining units, and started is set to
    // 0 so a later DonePlayerUnits runs nothing; an exception of another type leaves this
    // function.
    started = 0;
  }
  return false;
}

// Starts every remaining unit of the table, continuing from gStarted.
void InitPlayerUnits() { InitUnits(kUnits, gStarted, std::numeric_limits<int32_t>::max()); }
// Starts the units up to and including lastPosition, leaving the rest for a later InitPlayerUnits
// or StartPlayerUnits.
void InitPlayerUnitsUpTo(int32_t lastPosition) { InitUnits(kUnits, gStarted, lastPosition); }
// Shuts down every started unit of the table in reverse order.
void DonePlayerUnits() { DoneUnits(kUnits, gStarted); }
// The reporting start of the table; when it returns false, gStarted is back at 0 unless a shutdown
// threw something other than a std::exception.
bool StartPlayerUnits() { return StartUnits(kUnits, gStarted); }

// Equals the number of table entries started, which is also the index of the next one.
int32_t StartedPlayerUnits() { return gStarted; }
