// Pictures decoded by run-time decoder libraries (the PNG decoder "..\Common\oxPngLib.dll").
//
// RegisterImageLibrary puts a library in the table for a set of extensions when the module
// layer finds a file to load for it; one image loader serves every extension of the table. A
// library is loaded on first use and stays loaded until DoneImageLib; one that cannot be
// loaded, or lacks one of the four entries, is skipped from then on.
//
// The loader asks "OpenImage" for the header; 24 bits give an "R8G8B8" store, 32 bits an
// "A8R8G8B8" one, anything else (or a picture whose pixels would pass the bitmap byte limit) is
// closed again and the next library asked. The store decodes on the first request for level 0
// ("ReadImage", once); level 0 is a bitmap over the library's rows that holds the opened
// picture, so "CloseImage" runs when the store and the last such bitmap are gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Graphics/SysImage.h"
#include "plugins/oxPngLib/oxPngLib.h"
#include "platform/kernel/modules.h"

using TImageData = oxImageData;

class TImageLib : public TRefObject {
 public:
  // Loads the library and looks its entries up; Usable() tells whether all four were found.
  explicit TImageLib(const std::u16string& path);
  bool Usable() const { return Module && OpenImage && OpenImageFile && ReadImage && CloseImage; }

  win::HMODULE Module = nullptr;
  oxOpenImageProc OpenImage = nullptr;
  oxOpenImageFileProc OpenImageFile = nullptr;
  oxReadImageProc ReadImage = nullptr;
  oxCloseImageProc CloseImage = nullptr;

 protected:
  // Slot 0: unloads the library.
  void Dispose() override;
};

// One opened picture: the library (held) and its image data; closed on the last release.
class TImageLibPicture : public TRefObject {
 public:
  TImageLibPicture(TImageLib* lib, const TImageData& data);
  // Decodes once; later calls answer the rows of the first. Logs damaged pixel data.
  const std::vector<uint8_t*>& Rows(const std::u16string& name);
  const TImageData& Data() const { return data_; }

 protected:
  void Dispose() override;

 private:
  TImageLib* lib_;
  TImageData data_;
  std::vector<uint8_t*> rows_;
  bool read_ = false;
};

class TImageLibStore : public TSysBitmapStore {
 public:
  // Takes over the caller's reference on the picture.
  TImageLibStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData,
                 TCommonPixelFormat* format, TImageLibPicture* picture);
  TImageLibPicture* Picture() const { return picture_; }

 protected:
  void Dispose() override;
  // Level 0: a TRefBitmap over the library's rows that holds the picture.
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override;

 private:
  TImageLibPicture* picture_;
};

// Resolves the name against the program's folder; when the module layer finds a file for it,
// registers the loader for the extensions (".png"; compared without case) and answers true.
bool RegisterImageLibrary(const std::u16string& libraryName, const std::vector<std::u16string>& extensions);

TRef<TBitmapStore> LoadImageLibStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                     TPostLoadHookFactory hookFactory, void* hookData);

inline constexpr const char16_t* kPngLibraryName = u"..\\Common\\oxPngLib.dll";

// Registers the PNG decoder library for ".png" (counted); DoneImageLib unregisters the loader
// and releases every library of the table.
void InitImageLib();
void DoneImageLib();
