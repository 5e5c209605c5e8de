/*
 * Implements the kvpack command-line tool: RunKvPack matches the first argument against kCommands,
 * runs that command on the remaining arguments, and prints the command's usage line when it
 * returns kUsage. pack builds a container through WriteKavContainer, while list and cat read one
 * back through TKavUnpack. image, frame, text, navbar, video and slides open a show through
 * OpenPlayerShow and write what it yields as 32-bit BMPs or text. yuv draws a raw frame file
 * through the video shader. InitKvPack registers the units the commands rely on.
 */
#include "KavLib2/KavClasses/oxKavPackTool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/3DEngine/oxHeadlessScreen.h"
#include "KavLib2/3DEngine/oxYUVTextures.h"
#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavColorProfile.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "KavLib2/KavViewer/oxTextBitmapStore.h"
#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/oxFPReadGIF.h"
#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Graphics/oxImageLib.h"
#include "RoViz/Graphics/oxJpegColorSpace.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winVectorizer.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/files.h"

namespace {

// Process results: kUsage also makes RunKvPack print the command's usage line.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int32_t kPiece = 65536;

using TArgs = std::vector<std::string>;

// One row of kCommands: run gets the arguments after the command name.
struct TCommand {
  const char* name;
  const char* usage;
  int (*run)(const TArgs& args, std::ostream& out, std::ostream& err);
};

std::u16string Wide(const std::string& text) { return Utf8ToWide(text); }

// The unpacker of a usable show, or null after reporting why not.
TRef<TKavUnpack> OpenShow(const std::string& path, std::ostream& err) {
  // ErrorText is printed when set; an empty one is reported as "no container".
  auto unpack = MakeRef<TKavUnpack>(Wide(path));
  if (unpack->IsOpen()) return unpack;
  err << (unpack->ErrorText.empty() ? std::string("no container") : WideToUtf8(unpack->ErrorText)) << '\n';
  return nullptr;
}

// One glyph-cache record holding the glyphs of both (the first's where both have one).
std::string MergedCacheRecord(const std::string& first, const std::string& second) {
  // Only glyphs missing from a are added from b, so where both hold a glyph, first's copy is kept.
  auto a = MakeRef<TGlyphCache>(u""), b = MakeRef<TGlyphCache>(u"");
  a->LoadFromStream(MakeRef<TStringStream>(first).get());
  b->LoadFromStream(MakeRef<TStringStream>(second).get());
  a->AddMissingGlyphs(*b);
  auto out = MakeRef<TStringStream>();
  SaveGlyphCache(*a, out.get());
  return out->DataString();
}

// args[0] is OUT. Mode and convert are read when each NAME=PATH or --text is met, so they apply to
// the items after them: "--store a=x --deflate b=y" stores a and deflates b.
int Pack(const TArgs& args, std::ostream&, std::ostream& err) {
  if (args.empty()) return kUsage;
  std::u16string prefix;
  int64_t offset = 0;
  uint8_t mode = kPackDeflated;
  bool convert = false;
  TKavPackOptions options;
  std::vector<TKavPackItem> items;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option needing a value matches only when one follows; otherwise it reaches the "--"
    // branch and is a usage error.
    bool hasValue = i + 1 < args.size();
    if (arg == "--prefix" && hasValue) {
      prefix = Wide(args[++i]);
    } else if (arg == "--offset" && hasValue) {
      const std::string& text = args[++i];
      // The whole text must parse: "12k" and "-1" both return kUsage.
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), offset);
      if (error != std::errc() || end != text.data() + text.size() || offset < 0) return kUsage;
    } else if (arg == "--long") {
      options.LongForm = true;
    } else if (arg == "--allowmodify") {
      options.AllowModify = true;
    } else if (arg == "--kavversion" && hasValue) {
      options.KavVersion = Wide(args[++i]);
    } else if (arg == "--deflate") {
      mode = kPackDeflated;
    } else if (arg == "--store") {
      mode = kPackStored;
    } else if (arg == "--scramble") {
      mode = kPackScrambled;
    } else if (arg == "--convert") {
      convert = true;
    } else if (arg == "--no-convert") {
      convert = false;
    } else if (arg == "--text" && hasValue) {
      TTextRecords records;
      if (!MakeTextRecords(Wide(args[++i]), records)) {
        err << "kvpack: no vectorizer for the text\n";
        return kFailed;
      }
      // Text descriptors take the current mode but are never converted.
      items.push_back({records.TextName, u"", mode, false, records.Text});
      for (const auto& cache : records.Caches) {
        // A font shared by two texts is packed once; the later texts' glyphs join its record.
        auto same = std::find_if(items.begin(), items.end(),
                                 [&](const TKavPackItem& item) { return item.Name == cache.first; });
        // A new font name gets its own record; an existing item with that name that holds no Bytes
        // is left unchanged.
        if (same == items.end())
          items.push_back({cache.first, u"", mode, false, cache.second});
        else if (same->Bytes)
          same->Bytes = MergedCacheRecord(*same->Bytes, cache.second);
      }
    } else if (arg.rfind("--", 0) == 0) {
      return kUsage;
    } else {
      // Splits at the last '=', so a name may contain '=': "a=b=c" packs file c under the name
      // "a=b". An empty name or path is a usage error.
      size_t split = arg.rfind('=');
      if (split == std::string::npos || split == 0 || split + 1 == arg.size()) return kUsage;
      items.push_back({Wide(arg.substr(0, split)), Wide(arg.substr(split + 1)), mode, convert, std::nullopt});
    }
  }
  try {
    // Nothing is written until every argument has been parsed.
    WriteKavContainer(Wide(args[0]), prefix, offset, items, options);
  } catch (const std::exception& e) {
    err << "kvpack: " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

int List(const TArgs& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return kUsage;
  TRef<TKavUnpack> unpack = OpenShow(args[0], err);
  if (!unpack) return kFailed;
  // Prints name, mode and size, tab-separated, one line per packed file in directory order.
  for (TIniSection* section : unpack->Directory->Ini->Sections->Members()) {
    // Only names that lead back to their own section: a section name no path gives (one with
    // "[" or a tab, or bytes that are not UTF-8) holds no packed file.
    std::u16string name = Utf8ToWide(section->Name);
    // The section name must survive the round trip through MakeSectionName and UTF-8 unchanged.
    if (MakeSectionName(name) != name || WideToUtf8(name) != section->Name) continue;
    int64_t position, size;
    uint8_t mode;
    // Sections without record values (such as the protection section) are skipped.
    if (!unpack->FindRecord(name, position, size, mode)) continue;
    out << section->Name << '\t' << int(mode) << '\t' << size << '\n';
  }
  return kDone;
}

int Cat(const TArgs& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return kUsage;
  TRef<TKavUnpack> unpack = OpenShow(args[0], err);
  if (!unpack) return kFailed;
  int64_t position, size;
  uint8_t mode;
  if (!unpack->FindRecord(Wide(args[1]), position, size, mode)) {
    err << "not in the show: " << args[1] << '\n';
    return kFailed;
  }
  try {
    TRef<TStream> file = unpack->OpenPackedFile();
    // detach hands the file's reference to OpenRecord, which decodes the record by its mode and
    // the show's key over position and size.
    TRef<TStream> record = OpenRecord(file.detach(), mode, true, unpack->Key, position, size);
    if (!record) throw EStreamError("Slideshow File not Found");
    record->SetPosition(0);
    std::vector<uint8_t> piece(kPiece);
    // Copies until a read returns zero or less.
    for (int32_t got; (got = record->Read(piece, kPiece, 0)) > 0;)
      out.write(reinterpret_cast<const char*>(piece.data()), got);
  } catch (const std::exception& e) {
    err << args[1] << ": " << e.what() << '\n';
    return kFailed;
  }
  // A failed write on out turns into kFailed.
  return out ? kDone : kFailed;
}

// SHOW as the player opens it: a packed show, else an unpacked project; a folder stands for its
// project file.
TRef<TKavShowLocator> OpenPlayerShow(const std::string& path, std::ostream& err) {
  // Arguments are converted with PlayerPath, and a folder stands for the project file inside it.
  std::u16string show = PlayerPath(path);
  if (DirectoryExists(show)) show = CombinePath(show, kProjectFileName);
  TRef<TKavShowLocator> locator;
  std::u16string error;
  // True means the file is a packed show; a null locator then means it could not be used, with
  // error explaining why.
  if (OpenPackedShow(show, locator, error)) {
    if (!locator) err << WideToUtf8(error) << '\n';
    return locator;
  }
  // Otherwise the path is opened as an unpacked project.
  locator = OpenShowFile(show);
  if (!locator) err << path << ": no readable project\n";
  return locator;
}

// The bytes of a 32-bit BMP (bottom-up, BI_RGB, B G R A) of the bitmap in "A8R8G8B8".
void WriteBmp32(TBitmap* bitmap, TStream* out) {
  // The 54 header bytes are a 14-byte file header and a 40-byte info header. For a 2 x 3 bitmap
  // rowBytes is 8, imageBytes 24 and the file size 78; 32-bit rows need no padding.
  const uint32_t rowBytes = static_cast<uint32_t>(bitmap->Width) * 4;
  const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(bitmap->Height);
  out->WriteWord(0x4D42);  // "BM"
  out->WriteInteger(static_cast<int32_t>(54 + imageBytes));
  out->WriteInteger(0);
  out->WriteInteger(54);
  out->WriteInteger(40);
  out->WriteInteger(bitmap->Width);
  // A positive height marks the image bottom-up, which is why rows are written from Height - 1
  // down to 0.
  out->WriteInteger(bitmap->Height);
  out->WriteWord(1);
  out->WriteWord(32);
  out->WriteInteger(0);  // BI_RGB
  out->WriteInteger(static_cast<int32_t>(imageBytes));
  out->WriteInteger(2835);  // 72 dpi
  out->WriteInteger(2835);
  out->WriteInteger(0);
  out->WriteInteger(0);
  std::vector<uint32_t> row(static_cast<size_t>(bitmap->Width));
  for (int32_t y = bitmap->Height - 1; y >= 0; --y) {
    bitmap->GetPixels32(row.data(), bitmap->Width - 1, bitmap->Width, y, 0, 0);
    // One 32-bit value per pixel, written through WriteInteger.
    for (uint32_t pixel : row) out->WriteInteger(static_cast<int32_t>(pixel));
  }
}

// Writes the bitmap as a 32-bit BMP file; false, with a line on err, when it cannot be written.
bool SaveBmp32(TBitmap* bitmap, const std::string& name, std::ostream& err) {
  auto bytes = MakeRef<TMemoryStream>();
  // The whole file is built in memory and saved with a single call.
  WriteBmp32(bitmap, bytes.get());
  bytes->SetPosition(0);
  if (SaveStreamToFile(bytes.get(), PlayerPath(name))) return true;
  err << name << ": cannot be written\n";
  return false;
}

// Do-nothing callbacks for the slide host: no effect buffer and no camera.
int32_t NoEffectBuffer(void*, int32_t) { return 0; }
void NoCamera(void*, float*) {}

int Image(const TArgs& args, std::ostream&, std::ostream& err) {
  if (args.size() != 3) return kUsage;
  try {
    TRef<TKavShowLocator> locator = OpenPlayerShow(args[0], err);
    if (!locator) return kFailed;
    // A slide host over the accessor answers the generated names ("Button: ", "Mask: ", ...).
    TIniSection* main = locator->Project ? locator->Project->FindSectionBytes("Main") : nullptr;
    const std::u16string buttons = TIniItem::GetString(main ? main->FindBytes("PathToButtons") : nullptr);
    TRef<TKavSlideHost> host =
        MakeRef<TKavSlideHost>(locator->Accessor, &NoEffectBuffer, nullptr, &NoCamera, nullptr, buttons, false);
    // A missing or undecodable picture still yields an image, classified below by ImageErrorOf;
    // null means there was not even an error picture.
    TRef<TImage> image = locator->Accessor->OpenImage(Wide(args[1]));
    if (!image) {
      err << args[1] << ": no picture, not even the error picture\n";
      return kFailed;
    }
    switch (ImageErrorOf(image.get())) {
      case TImageError::Missing:
        err << args[1] << ": " << WideToUtf8(kImageNotFound) << '\n';
        return kFailed;
      case TImageError::Failed:
        err << args[1] << ": " << WideToUtf8(kImageLoadError) << " not decodable\n";
        return kFailed;
      case TImageError::None:
        break;
    }
    // Level 0 in A8R8G8B8, which is the format WriteBmp32 is meant for.
    TBitmap* bitmap = image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
    if (!SaveBmp32(bitmap, args[2], err)) return kFailed;
  } catch (const std::exception& e) {
    err << args[1] << ": " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

// ---- frame: a picture drawn through the slide drawer --------------------------------------------

// An item drawing the picture fitted into the frame, with a focus value.
class TFramePictureItem : public TDrawItem {
 public:
  TFramePictureItem(TImage* image, TSize size, double focus) : Image(image), Size(size), Focus(focus) {}
  // The focus value passed by --focus.
  double GetFloat() override { return Focus; }
  void Draw(TDeviceDrawer* drawer) override {
    const TRect view = drawer->GetViewRect();
    const int32_t w = view.right - view.left, h = view.bottom - view.top;
    const float pw = float(Size.cx), ph = float(Size.cy);
    if (pw <= 0 || ph <= 0 || w <= 0 || h <= 0) return;
    // Fitted: the larger scale that keeps the whole picture inside, centred, on whole pixels.
    const float scale = std::min(float(w) / pw, float(h) / ph);
    const float left = std::nearbyint((float(w) - pw * scale) * 0.5f);
    const float top = std::nearbyint((float(h) - ph * scale) * 0.5f);
    TImageDrawRecord record;
    drawer->DrawImage(Image, TPoint3D{float(view.left) + left, float(view.top) + top, 0}, TFloatPoint{0, 0},
                      TVector3{scale, 0, 0}, TVector3{0, scale, 0}, record);
  }
  TImage* Image;
  TSize Size;  // the picture's
  double Focus;
};

// The frame's root: transparent black, then the picture.
class TFrameRootItem : public TDrawItem {
 public:
  explicit TFrameRootItem(TDrawItem* picture) : Picture(picture) {}
  void Draw(TDeviceDrawer* drawer) override {
    // Clears to colour 0 (zero alpha) so parts the picture leaves uncovered stay transparent.
    drawer->Clear(0x00000000u, 0);
    drawer->DrawItem(Picture);
  }
  TDrawItem* Picture;
};

// A stage handler accepting every draw stage.
bool AcceptFrameStage(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

// "WxH" into two sides of 1 .. kMaxTextureSide.
bool ParseFrameSize(const std::string& text, int32_t& width, int32_t& height) {
  // "640x480" gives 640 and 480; "640x", "x480" and "640x480x2" fail, since each side must parse
  // completely and lie in range.
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const char* end = text.data() + text.size();
  auto w = std::from_chars(text.data(), text.data() + x, width);
  auto h = std::from_chars(text.data() + x + 1, end, height);
  return w.ec == std::errc() && w.ptr == text.data() + x && h.ec == std::errc() && h.ptr == end && width >= 1 &&
         height >= 1 && width <= kMaxTextureSide && height <= kMaxTextureSide;
}

int Frame(const TArgs& args, std::ostream&, std::ostream& err) {
  if (args.size() < 3) return kUsage;
  int32_t width = 0, height = 0;
  double focus = 0;
  // Options after the three positional arguments come in pairs; an odd one out is a usage error.
  for (size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return kUsage;
    if (args[i] == "--size") {
      if (!ParseFrameSize(args[i + 1], width, height)) return kUsage;
    } else if (args[i] == "--focus") {
      char* end = nullptr;
      focus = std::strtod(args[i + 1].c_str(), &end);
      // The whole value must be a number.
      if (end == args[i + 1].c_str() || *end != 0) return kUsage;
    } else {
      return kUsage;
    }
  }
  try {
    TRef<TKavShowLocator> locator = OpenPlayerShow(args[0], err);
    if (!locator) return kFailed;
    TRef<TImage> image = locator->Accessor->OpenImage(Wide(args[1]));
    if (!image) {
      err << args[1] << ": no picture, not even the error picture\n";
      return kFailed;
    }
    switch (ImageErrorOf(image.get())) {
      case TImageError::Missing:
        err << args[1] << ": " << WideToUtf8(kImageNotFound) << '\n';
        return kFailed;
      case TImageError::Failed:
        err << args[1] << ": " << WideToUtf8(kImageLoadError) << " not decodable\n";
        return kFailed;
      case TImageError::None:
        break;
    }
    TBitmap* level = image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
    const TSize size{level->Width, level->Height};
    // Without --size the frame takes the picture's own size, clamped to 1 .. kMaxTextureSide per
    // side.
    if (width == 0) {
      width = std::clamp(size.cx, 1, kMaxTextureSide);
      height = std::clamp(size.cy, 1, kMaxTextureSide);
    }
    InitDrawManager2();
    struct Done {
      // DoneDrawManager2 runs on every exit once InitDrawManager2 has run.
      ~Done() { DoneDrawManager2(); }
    } done;
    THeadlessScreen headless(width, height, false);
    if (!headless.Device()) {
      err << "frame: no 3D device\n";
      return kFailed;
    }
    TRef<TDirectBitmap> picture = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8());
    {
      TRef<T3DDrawer> drawer = MakeRef<T3DDrawer>();
      drawer->OnDraw = TDrawStageHandler::From(&AcceptFrameStage, nullptr);
      // Draws off screen, so the result is read back through CopyToBitmap.
      drawer->Offscreen = 1;
      drawer->SetupShaders(headless.Device());
      TRef<TFramePictureItem> item = MakeRef<TFramePictureItem>(image.get(), size, focus);
      TRef<TFrameRootItem> root = MakeRef<TFrameRootItem>(item.get());
      // Any step failing stops the chain, so the copy happens only after a successful draw.
      if (!drawer->IsReady() || !drawer->DrawItem(root.get()) || !drawer->CopyToBitmap(picture.get())) {
        err << "frame: the frame cannot be drawn\n";
        return kFailed;
      }
      // Releases the picture's store from the drawer before the drawer goes out of scope; this
      // runs only on success.
      drawer->ReleaseImage(image->Store());
    }
    if (!SaveBmp32(picture.get(), args[2], err)) return kFailed;
  } catch (const std::exception& e) {
    err << args[1] << ": " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

// The picture of a text descriptor through the show's file accessor, as the player makes it.
int Text(const TArgs& args, std::ostream&, std::ostream& err) {
  if (args.size() != 3) return kUsage;
  try {
    TRef<TKavShowLocator> locator = OpenPlayerShow(args[0], err);
    if (!locator) return kFailed;
    // The font cache is given the show's path before the text store is created.
    FontCache()->SetShowGUID(PlayerPath(args[0]));
    auto store = MakeRef<TTextBitmapStore>(Wide(args[1]), locator->Accessor, u"txtbitmapstore");
    // Reports whether the picture came from the show's stored record or was vectorised here.
    err << (store->FromShowRecord() ? "text: from the show's record\n" : "text: vectorised locally\n");
    TBitmap* bitmap = store->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
    if (!SaveBmp32(bitmap, args[2], err)) return kFailed;
  } catch (const std::exception& e) {
    err << "text: " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

// A whole-number argument in 1..kNavMaxPixels; false otherwise.
bool PixelArgument(const std::string& text, int32_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= kNavMaxPixels;
}

int NavBar(const TArgs& args, std::ostream&, std::ostream& err) {
  int32_t width = 0, height = 0;
  // Arguments: SHOW SKIN WIDTH HEIGHT OUT, with both sizes in 1..kNavMaxPixels.
  if (args.size() != 5 || !PixelArgument(args[2], width) || !PixelArgument(args[3], height)) return kUsage;
  const std::string& skinName = args[1];
  try {
    TRef<TKavShowLocator> locator = OpenPlayerShow(args[0], err);
    if (!locator) return kFailed;
    TFileAccessor* accessor = locator->Accessor;
    TRef<TStream> skinStream = accessor->OpenStream(Wide(skinName));
    auto ini = MakeRef<TIniFile>();
    if (!skinStream || !ini->LoadFromStream(skinStream.get())) {
      err << skinName << ": no readable skin\n";
      return kFailed;
    }
    // The skin's folder is the prefix of its picture names; a skin at the root has none.
    const std::u16string skin = Wide(skinName);
    const size_t slash = skin.find_last_of(u"\\/");
    // Example: "skins\\blue\\bar.ini" gives the folder "skins\\blue\\", and "bar.ini" gives "".
    const std::u16string folder = slash == std::u16string::npos ? u"" : skin.substr(0, slash + 1);
    // The bar kind comes from [Common] VideoStyle, empty when unset.
    const std::u16string style = ini->ReadString(u"Common", u"VideoStyle", u"");
    TRef<TCustomNavBar> bar = CreateNavBar(style);
    if (!bar) {
      err << skinName << ": no bar for the style \"" << WideToUtf8(style) << "\"\n";
      return kFailed;
    }
    // The bar's pictures come through the same accessor; a missing, failed or empty picture leaves
    // bitmap as it was.
    bar->OnLoadImage = [accessor](TCustomNavBar*, const std::u16string& path, TRef<TSysBitmap>& bitmap) {
      TRef<TImage> image = accessor->OpenImage(path);
      if (!image || ImageErrorOf(image.get()) != TImageError::None) return;
      TBitmap* level = image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
      if (!level || level->Width < 1 || level->Height < 1) return;
      bitmap = CreateSysBitmap(level->Width, level->Height, PixelFormatA8R8G8B8());
      bitmap->CopyPixels(TRect{0, 0, level->Width, level->Height}, level, TPoint{0, 0});
    };
    bar->ReadSkin(ini.get(), folder);
    bar->SetBarWidth(width);
    bar->FitToHeight(height);
    // Every skin action gets a button, in index order 0..n-1.
    std::vector<int32_t> buttons(size_t(bar->SkinActions()->GetCount()));
    for (size_t i = 0; i < buttons.size(); ++i) buttons[i] = int32_t(i);
    bar->SetUp(buttons);
    // A fixed state: time 0 and volume 1.
    bar->UpdateTime(0);
    bar->SetVolumeLevel(1);
    TSysBitmap* picture = bar->BarImage();
    if (!picture) {
      err << skinName << ": the bar has no picture at " << width << " x " << height << "\n";
      return kFailed;
    }
    if (!SaveBmp32(picture, args[4], err)) return kFailed;
  } catch (const Exception& e) {
    err << skinName << ": " << e.Message << '\n';
    return kFailed;
  } catch (const std::exception& e) {
    err << skinName << ": " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

// ---- yuv --------------------------------------------------------------------------------------

bool ParseSide(const std::string& text, int32_t& side) {
  // Only checks that the whole text is a number; Yuv checks the range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
  return error == std::errc() && end == text.data() + text.size();
}

// Copies a plane of the frame file (w x h bytes at data) into the locked bitmap, clipped to it.
void CopyPlane(const uint8_t* data, int32_t w, int32_t h, TBitmap* bitmap) {
  auto* rows = dynamic_cast<TSysBitmap*>(bitmap);
  // A plane row in the file is w bytes; copying is clipped to the bitmap, so a narrower bitmap
  // takes only the left part of each row.
  const int32_t width = std::min(w, bitmap->Width), height = std::min(h, bitmap->Height);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(rows->Row8(y), data + size_t(y) * size_t(w), size_t(width));
}

// A video clip of the show through the video-source hook: its parameters, one per line, and
// with MS and OUT the frame shown at MS ms (GetFrame24) as a BMP.
int Video(const TArgs& args, std::ostream& out, std::ostream& err) {
  // Two arguments print the parameters only; four also write the frame.
  if (args.size() != 2 && args.size() != 4) return kUsage;
  double ms = 0;
  if (args.size() == 4) {
    char* end = nullptr;
    ms = std::strtod(args[2].c_str(), &end);
    // MS must be a whole parse, finite and not negative.
    if (end == args[2].c_str() || *end || !std::isfinite(ms) || ms < 0) return kUsage;
  }
  try {
    TRef<TKavShowLocator> locator = OpenPlayerShow(args[0], err);
    if (!locator) return kFailed;
    TRef<TStream> stream = locator->Accessor->OpenStream(Wide(args[1]));
    if (!stream) {
      err << args[1] << ": not in the show\n";
      return kFailed;
    }
    // detach hands the stream's reference to the video source.
    TRef<TFrameSource> source = OpenVideoSource(stream.detach(), true, Wide(args[1]));
    if (!source) {
      err << args[1] << ": no video source (not a video the media bridge reads, or no bridge)\n";
      return kFailed;
    }
    const TVideoParams& p = source->VideoParams;
    out << "Width=" << p.Width << "\nHeight=" << p.Height << "\nAspectKind=" << int(p.AspectKind)
        << "\nInterlaced=" << int(p.Interlaced) << "\nProgressive=" << int(p.Progressive)
        << "\nFrameRate=" << p.FrameRate << "\nFormatFlag=" << int(p.FormatFlag) << "\nFrameCount=" << p.FrameCount
        << "\nCodecName=" << WideToUtf8(p.CodecName) << '\n';
    if (args.size() == 2) return out ? kDone : kFailed;
    // The frame at ms: round(ms x fps / 1000), cut to the last frame.
    const double rate = std::isfinite(p.FrameRate) && p.FrameRate > 0 ? p.FrameRate : 0;
    int64_t frame = static_cast<int64_t>(std::nearbyint(std::min(ms * rate / 1000, 9.0e15)));
    // A FrameCount of zero or less leaves the frame uncapped.
    if (p.FrameCount >= 1) frame = std::min<int64_t>(frame, p.FrameCount - 1);
    auto picture = MakeRef<TDirectBitmap>(p.Width, p.Height, PixelFormatR8G8B8());
    if (!source->GetFrame24(frame, picture.get())) throw Exception("GetFrame24 Error");
    auto picture32 = MakeRef<TDirectBitmap>(p.Width, p.Height, PixelFormatA8R8G8B8());
    // Filled with opaque black first, then the 24-bit frame is copied over it.
    picture32->FillRect(TRect{0, 0, p.Width, p.Height}, 0xFF000000u);
    picture32->CopyFrom(picture.get());
    if (!SaveBmp32(picture32.get(), args[3], err)) return kFailed;
  } catch (const std::exception& e) {
    err << args[1] << ": " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

int Yuv(const TArgs& args, std::ostream&, std::ostream& err) {
  // Arguments: W H IN.yuv OUT.bmp.
  if (args.size() != 4) return kUsage;
  int32_t width = 0, height = 0;
  if (!ParseSide(args[0], width) || !ParseSide(args[1], height)) return kUsage;
  if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide) {
    err << "yuv: a side below 1 or above " << kMaxTextureSide << '\n';
    return kFailed;
  }
  // yuv420p chroma planes are half size rounded up: 5 x 3 gives 3 x 2, so 15 luma bytes, 6 per
  // chroma plane, 27 in all.
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t lumaBytes = size_t(width) * size_t(height), chromaBytes = size_t(cw) * size_t(ch);
  const size_t frameBytes = lumaBytes + 2 * chromaBytes;
  std::vector<uint8_t> frame;
  {
    std::ifstream in(std::filesystem::path(args[2]), std::ios::binary);
    if (!in) {
      err << args[2] << ": cannot be read\n";
      return kFailed;
    }
    frame.resize(frameBytes);
    in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frameBytes));
    // A file shorter than one frame is refused; bytes after the first frame are ignored.
    if (size_t(in.gcount()) < frameBytes) {
      err << args[2] << ": shorter than a " << width << " x " << height << " yuv420p frame (" << frameBytes
          << " bytes)\n";
      return kFailed;
    }
  }
  THeadlessScreen headless;
  T3DScreen* screen = headless.Screen.get();
  if (!screen || !screen->IsReady()) {
    err << "yuv: no 3D device\n";
    return kFailed;
  }
  T3DRenderer* renderer = screen->Renderer();
  TRef<T3DYUV> yuv = CreateVideoTexture(screen, nullptr, width, height, false);
  if (!yuv || !yuv->Texture(TYUVImage::kLumaPlane)) {
    err << "yuv: the device gives no video planes\n";
    return kFailed;
  }
  // Y, then U, then V, back to back in the file.
  const uint8_t* planes[3] = {frame.data(), frame.data() + lumaBytes, frame.data() + lumaBytes + chromaBytes};
  for (int32_t plane = 0; plane < 3; ++plane) {
    TBitmap* bitmap = yuv->LockPlane(plane);
    if (!bitmap) {
      err << "yuv: plane " << plane << " cannot be locked\n";
      return kFailed;
    }
    // The luma plane is copied at full size, the chroma planes at their halved size.
    CopyPlane(planes[plane], plane == 0 ? width : cw, plane == 0 ? height : ch, bitmap);
    yuv->UnlockPlane(plane, bitmap);
  }
  yuv->Bind();
  std::string code;
  // A shader that cannot be loaded or created leaves shader null, reported below as a drawing
  // failure.
  TRef<T3DShader> shader = LoadShader("color_grade_video", code) ? renderer->CreateShader(code.data(), false) : nullptr;
  TRef<TVolumeTexture> identity = CreateIdentityGradeVolume(renderer);
  TRef<T3DTexture> target = renderer->CreateTexture(kTextureKindTargetAlpha, width, height, false);
  TRef<T3DSurface> surface = target ? target->GetSurface(0) : nullptr;
  const float lumaHeight = float(yuv->Texture(TYUVImage::kLumaPlane)->TexHeight);
  // Three constant vectors for RenderVideoFrame, built from the luma texture's height and its
  // reciprocal.
  const float constants[3][4] = {{0, 0, 0, 0}, {lumaHeight, 1 / lumaHeight, 0, 0}, {0, 0, lumaHeight, 1 / lumaHeight}};
  TRef<TDirectBitmap> picture = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8());
  // The identity grade volume stands in for both grade inputs; any missing piece or failed step
  // gives the same error.
  if (!shader || !identity || !surface ||
      !RenderVideoFrame(renderer, yuv.get(), shader.get(), identity.get(), identity.get(), constants, 3, surface.get()) ||
      !surface->CopyToBitmap(picture.get())) {
    err << "yuv: the frame cannot be drawn\n";
    return kFailed;
  }
  // Released only after a successful draw.
  yuv->ReleaseTextures();
  if (!SaveBmp32(picture.get(), args[3], err)) return kFailed;
  return kDone;
}

std::string Number(double v) {
  char text[32];
  // "%g" gives 1.5 as "1.5" and 1000000 as "1e+06".
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

void ListObject(TKavObject* object, int depth, std::ostream& out) {
  // One tab-separated line per object, indented two spaces per depth level, listing class, record
  // name, size, visibility and origin.
  out << std::string(static_cast<size_t>(depth) * 2, ' ') << object->ClassName() << '\t'
      << WideToUtf8(object->RecordName()) << '\t' << Number(object->Width) << 'x' << Number(object->Height) << '\t'
      << (object->Visible && !object->Hidden ? "visible" : "hidden") << '\t' << Number(object->Placement.Origin.x)
      << ',' << Number(object->Placement.Origin.y) << ',' << Number(object->Placement.Origin.z);
  if (auto* image = dynamic_cast<TKavImage*>(object)) {
    // Indexed by the integer value of ImageErrorOf; "none" when the object has no image.
    static const char* const kErrors[] = {"picture", "missing", "failed"};
    out << '\t' << (image->Image ? kErrors[static_cast<int>(ImageErrorOf(image->Image.get()))] : "none");
  }
  out << '\n';
  // Children follow their parent, depth first.
  for (TKavObject* child : object->Children) ListObject(child, depth + 1, out);
}

// Starts the slide-object units when nothing started them, and shuts down what it started.
class TObjectUnitsForCommand {
 public:
  // Starts the units only when SlideObjectCreator is null, and the destructor shuts down only what
  // was started here; copying is deleted so they are shut down once.
  TObjectUnitsForCommand() : started_(!SlideObjectCreator()) {
    if (!started_) return;
    InitKavObjects();
    InitKavViewPort();
    InitKavVideoObject();
  }
  ~TObjectUnitsForCommand() {
    if (!started_) return;
    DoneKavVideoObject();
    DoneKavViewPort();
    DoneKavObjects();
  }
  TObjectUnitsForCommand(const TObjectUnitsForCommand&) = delete;
  TObjectUnitsForCommand& operator=(const TObjectUnitsForCommand&) = delete;

 private:
  bool started_;
};

int Slides(const TArgs& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return kUsage;
  char* end = nullptr;
  const double time = std::strtod(args[1].c_str(), &end);
  // An empty argument, trailing text or a non-finite time is refused.
  if (args[1].empty() || *end != 0 || !std::isfinite(time)) {
    err << args[1] << ": not a time in milliseconds\n";
    return kUsage;
  }
  try {
    TRef<TKavShowLocator> locator = OpenPlayerShow(args[0], err);
    if (!locator) return kFailed;
    TKavSource* source = locator->GetSource();
    if (!source || source->SlideCount < 1) {
      err << args[0] << ": the show has no slides\n";
      return kFailed;
    }
    // A caller that did not start the object units (a test driving the command) has them for
    // this command only.
    TObjectUnitsForCommand units;
    // Created after units so the slide objects can be made.
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source, nullptr);
    int32_t first = 0, second = 0;
    // FindPosition gives the range of slide positions at the time; each one from first to second
    // is listed.
    producer->FindPosition(time, first, second);
    for (int32_t position = first; position <= second; ++position) {
      TRef<TDrawContainer> container = producer->CreateContainer(position);
      out << "slide " << position << '\n';
      if (!container->Slide) {
        out << "  (no slide section)\n";
        continue;
      }
      // The time is set before listing, so the listing shows the objects' state at that time.
      container->SetTime(time);
      ListObject(container->Slide.get(), 1, out);
    }
  } catch (const std::exception& e) {
    err << args[0] << ": " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

// The table's order is the order RunKvPack tries names and Usage prints lines.
const TCommand kCommands[] = {
    {"pack",
     "kvpack pack OUT [--prefix FILE] [--offset N] [--long] [--allowmodify] [--kavversion TEXT] "
     "[--deflate|--store|--scramble] [--convert|--no-convert] [--text DESCRIPTOR] NAME=PATH ...",
     Pack},
    {"list", "kvpack list SHOW", List},
    {"cat", "kvpack cat SHOW NAME", Cat},
    {"image", "kvpack image SHOW NAME OUT.bmp", Image},
    {"frame", "kvpack frame SHOW NAME OUT.bmp [--size WxH] [--focus V]", Frame},
    {"text", "kvpack text SHOW DESCRIPTOR OUT.bmp", Text},
    {"navbar", "kvpack navbar SHOW SKIN WIDTH HEIGHT OUT.bmp", NavBar},
    {"yuv", "kvpack yuv W H IN.yuv OUT.bmp", Yuv},
    {"video", "kvpack video SHOW NAME [MS OUT.bmp]", Video},
    {"slides", "kvpack slides SHOW TIME", Slides},
};

void Usage(std::ostream& err) {
  err << "usage:\n";
  for (const TCommand& command : kCommands) err << "  " << command.usage << '\n';
}

}  // namespace

// Registers file access, object, image, video, colour, font and nav-bar units for the commands;
// expected to run before RunKvPack.
void InitKvPack() {
  InitFileUtils();
  InitKavObjectFilters();
  InitSysImage();
  InitFileAccessor();
  InitKavObjectMods();
  InitKavObjectProps();
  InitKavObjects();
  InitKavViewPort();
  InitKavVideoObject();
  InitButtonGenerator2();
  InitGfxImage();
  InitBitmapLoader();
  InitJpegLoader();
  InitImageLib();
  InitGifReader();
  InitFFMpegVideoSource();
  InitGifVideoSource();
  InitColorProfiles();
  InitJpegColorProfiles();
  InitGlyphCache();
  InitWinFontUtils();
  InitWinVectorizer();
  InstallNavBarFactory();
  InstallVideoNavBarFactory();
}

int RunKvPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    for (const TCommand& command : kCommands) {
      if (args[0] != command.name) continue;
      // The command gets the arguments after its name.
      int result = command.run(TArgs(args.begin() + 1, args.end()), out, err);
      if (result == kUsage) err << "usage: " << command.usage << '\n';
      return result;
    }
  }
  // No arguments or an unknown command prints the usage of every command.
  Usage(err);
  return kUsage;
}
