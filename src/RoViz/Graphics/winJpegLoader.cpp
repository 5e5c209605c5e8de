#include "RoViz/Graphics/winJpegLoader.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "RoViz/Graphics/oxJpegSplit.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqThreads2.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxLog.h"
#include "platform/kernel/largeblocks.h"

// ---- TJPEGData -----------------------------------------------------------------------------------

TJPEGData::TJPEGData() : Data(new TMemoryStream) { Data->AfterConstruction(); }

void TJPEGData::Dispose() {
  FreeAndNil(Data);
  TRefObject::Dispose();
}

// ---- the whole-picture coefficients --------------------------------------------------------------

// A multi-scan (progressive) file keeps every coefficient of the picture while its scans are
// read, 2 bytes a sample (72 MB for a 24 MP colour photo), and each scan walks all of them in
// block order. libjpeg's own memory manager takes that memory from the heap, which hands out
// fresh pages for every decode: faulting them in 4 KB at a time, and the misses of the address
// translation on every walk, took about four fifths of a 24 MP progressive decode. The session
// keeps these arrays itself instead, each a large block of its own (platform/kernel/largeblocks.h:
// a large one in huge pages where the system offers them), given back when libjpeg frees the
// image's memory or the session ends. The blocks come zero-filled, as libjpeg asks of these arrays.
struct TCoefficientArray {
  JDIMENSION BlocksPerRow = 0;
  JDIMENSION Rows = 0;
  JDIMENSION MaxAccess = 0;  // rows libjpeg asks for at once at most
  JBLOCKROW* RowStarts = nullptr;  // Rows entries, in the pool's memory
  void* Mapped = nullptr;
};

// ---- the libjpeg session -------------------------------------------------------------------------

// One decompressor. libjpeg reports fatal errors through error_exit, which must not return; it
// jumps back to the Guarded call that made the libjpeg call, so that no C++ exception ever
// passes through libjpeg's frames. Code between a Guarded call and libjpeg holds no objects
// with destructors.
struct TJpegSession {
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Error{};
  jpeg_progress_mgr ProgressMgr{};
  std::jmp_buf Jump;
  TJpegImage* Image = nullptr;
  bool Created = false;
  bool Stopped = false;  // the thread's stop test said stop (LoadStopAsked)
  int32_t MessageCode = 0;
  // The whole-picture coefficient arrays (one a component; all of the image's pool) and the
  // memory manager's own methods they stand beside.
  std::array<TCoefficientArray, MAX_COMPONENTS> Coefficients{};
  size_t CoefficientCount = 0;
  void (*LibRealize)(j_common_ptr) = nullptr;
  void (*LibFreePool)(j_common_ptr, int) = nullptr;

  explicit TJpegSession(TJpegImage* image) : Image(image) {
    Info.err = jpeg_std_error(&Error);
    Error.error_exit = &ErrorExit;
    Error.emit_message = [](j_common_ptr, int) {};
    Error.output_message = [](j_common_ptr) {};
    Error.reset_error_mgr = [](j_common_ptr info) {
      info->err->num_warnings = 0;
      info->err->msg_code = 0;
    };
    ProgressMgr.progress_monitor = &ProgressMonitor;
    Info.client_data = this;
  }
  ~TJpegSession() {
    ReleaseCoefficients();
    if (Created) jpeg_destroy_decompress(&Info);
  }
  TJpegSession(const TJpegSession&) = delete;
  TJpegSession& operator=(const TJpegSession&) = delete;

  // Runs step (a function of plain data only) and answers false when libjpeg failed in it.
  template <class Arg>
  bool Guarded(void (*step)(TJpegSession&, Arg&), Arg& arg) {
    if (setjmp(Jump) != 0) return false;
    step(*this, arg);
    return true;
  }

  [[noreturn]] void Raise() const {
    if (Stopped) throw ELoadStopped("JPEG decode stopped");
    throw EJPEG("JPEG error #" + std::to_string(MessageCode));
  }

  [[noreturn]] static void ErrorExit(j_common_ptr info) {
    auto* session = static_cast<TJpegSession*>(info->client_data);
    session->MessageCode = info->err->msg_code;
    std::longjmp(session->Jump, 1);
  }

  // Takes over the memory manager's coefficient arrays (see TCoefficientArray); called once,
  // right after the decompressor is made.
  void KeepCoefficients() {
    jpeg_memory_mgr* mem = Info.mem;
    LibRealize = mem->realize_virt_arrays;
    LibFreePool = mem->free_pool;
    mem->request_virt_barray = &RequestCoefficients;
    mem->realize_virt_arrays = &RealizeArrays;
    mem->access_virt_barray = &AccessCoefficients;
    mem->free_pool = &FreePool;
  }

  // Gives the arrays back and forgets them.
  void ReleaseCoefficients() {
    for (size_t i = 0; i < CoefficientCount; ++i)
      win::GiveBlock(Coefficients[i].Mapped);
    CoefficientCount = 0;
  }

  static TJpegSession& Of(j_common_ptr info) { return *static_cast<TJpegSession*>(info->client_data); }

  static jvirt_barray_ptr RequestCoefficients(j_common_ptr info, int pool, boolean, JDIMENSION blocksPerRow,
                                              JDIMENSION rows, JDIMENSION maxAccess) {
    TJpegSession& s = Of(info);
    // The decoder asks for them in the image's pool only; they go with it.
    if (pool != JPOOL_IMAGE) ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    if (s.CoefficientCount == s.Coefficients.size()) ERREXIT(info, JERR_OUT_OF_MEMORY);
    TCoefficientArray& a = s.Coefficients[s.CoefficientCount++];
    a = TCoefficientArray{};
    a.BlocksPerRow = blocksPerRow;
    a.Rows = rows;
    a.MaxAccess = maxAccess;
    return reinterpret_cast<jvirt_barray_ptr>(&a);
  }

  static void RealizeArrays(j_common_ptr info) {
    TJpegSession& s = Of(info);
    s.LibRealize(info);  // the sample arrays stay the memory manager's own
    uint64_t total = 0;
    for (size_t i = 0; i < s.CoefficientCount; ++i) {
      const TCoefficientArray& a = s.Coefficients[i];
      if (!a.Mapped) total += uint64_t(a.BlocksPerRow) * a.Rows * sizeof(JBLOCK);
    }
    if (info->mem->max_memory_to_use > 0 && total > uint64_t(info->mem->max_memory_to_use))
      ERREXIT(info, JERR_OUT_OF_MEMORY);
    for (size_t i = 0; i < s.CoefficientCount; ++i) {
      TCoefficientArray& a = s.Coefficients[i];
      if (a.Mapped) continue;
      const size_t rowBytes = size_t(a.BlocksPerRow) * sizeof(JBLOCK);
      const size_t bytes = std::max<size_t>(rowBytes * a.Rows, 1);
      a.RowStarts = static_cast<JBLOCKROW*>(
          info->mem->alloc_small(info, JPOOL_IMAGE, std::max<size_t>(a.Rows, 1) * sizeof(JBLOCKROW)));
      a.Mapped = win::TakeBlock(bytes);
      if (!a.Mapped) ERREXIT(info, JERR_OUT_OF_MEMORY);
      for (JDIMENSION row = 0; row < a.Rows; ++row)
        a.RowStarts[row] = reinterpret_cast<JBLOCKROW>(static_cast<uint8_t*>(a.Mapped) + rowBytes * row);
    }
  }

  static JBLOCKARRAY AccessCoefficients(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start,
                                        JDIMENSION count, boolean) {
    const auto* a = reinterpret_cast<const TCoefficientArray*>(array);
    if (!a->Mapped || start + count < start || start + count > a->Rows || count > a->MaxAccess)
      ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    return a->RowStarts + start;
  }

  static void FreePool(j_common_ptr info, int pool) {
    TJpegSession& s = Of(info);
    if (pool == JPOOL_IMAGE) s.ReleaseCoefficients();
    s.LibFreePool(info, pool);
  }

  // libjpeg calls it before every batch of output lines (a row group: 16 lines at most) and
  // before every row of blocks it reads of a multi-scan file, so a stop asked is seen within a
  // row group of the output, and within a row of blocks while a progressive file's scans are read.
  static void ProgressMonitor(j_common_ptr info) {
    auto* session = static_cast<TJpegSession*>(info->client_data);
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (LoadStopAsked()) {
      session->Stopped = true;
      info->err->msg_code = JERR_NOTIMPL;
      info->err->error_exit(info);
    }
    if (d->input_scan_number > kMaxJpegScans) {
      info->err->msg_code = JERR_NOTIMPL;
      info->err->error_exit(info);
    }
    const jpeg_progress_mgr* p = info->progress;
    if (p->pass_limit <= 0 || p->total_passes <= 0) return;
    const double done = double(p->pass_counter) / double(p->pass_limit) + p->completed_passes;
    const auto percent = static_cast<int32_t>(done * 100.0 / p->total_passes);
    try {
      session->Image->Progress(TProgressStage::Running, percent, TRect{}, session->Image->NeedRedraw);
    } catch (...) {
      // A progress sink may not stop a decode by raising through libjpeg.
    }
  }
};

namespace {

struct TSetupArgs {
  const uint8_t* Bytes;
  unsigned long Size;
  int32_t Scale;
  bool HeaderOnly;
};

void CreateAndReadHeader(TJpegSession& s, TSetupArgs& a) {
  jpeg_create_decompress(&s.Info);
  s.Created = true;
  s.KeepCoefficients();
  s.Info.progress = &s.ProgressMgr;
  s.Info.mem->max_memory_to_use = static_cast<long>(MaxBitmapBytes());
  jpeg_mem_src(&s.Info, a.Bytes, a.Size);
  jpeg_read_header(&s.Info, TRUE);
}

bool IsCmyk(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

void StartDecompress(TJpegSession& s, bool&) { jpeg_start_decompress(&s.Info); }

void CalcOutput(TJpegSession& s, bool&) { jpeg_calc_output_dimensions(&s.Info); }

struct TReadArgs {
  JSAMPROW* Rows;  // one per output line
  uint8_t* Cmyk;   // a line of 4-byte samples for CMYK files, else null
  bool Inverted;   // Adobe CMYK
};

void CmykLineToBgr(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const uint32_t c = inverted ? cmyk[0] : 255 - cmyk[0];
    const uint32_t m = inverted ? cmyk[1] : 255 - cmyk[1];
    const uint32_t y = inverted ? cmyk[2] : 255 - cmyk[2];
    const uint32_t k = inverted ? cmyk[3] : 255 - cmyk[3];
    // c, m, y, k now say how much of each ink is left out: red = (1 - C)(1 - K).
    bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

void ReadLines(TJpegSession& s, TReadArgs& a) {
  jpeg_decompress_struct& info = s.Info;
  while (info.output_scanline < info.output_height) {
    const JDIMENSION line = info.output_scanline;
    if (a.Cmyk) {
      JSAMPROW row = a.Cmyk;
      if (jpeg_read_scanlines(&info, &row, 1) != 1) continue;
      CmykLineToBgr(a.Cmyk, a.Rows[line], info.output_width, a.Inverted);
    } else {
      jpeg_read_scanlines(&info, a.Rows + line, info.output_height - line);
    }
  }
  jpeg_finish_decompress(&info);
}

}  // namespace

// ---- the split decode ----------------------------------------------------------------------------

namespace {

std::atomic<int32_t> gSplitThreads{0};
std::atomic<int32_t> gDecodesRunning{0};

// Counts the decodes running at once for as long as it lives.
struct TRunningDecode {
  TRunningDecode() { gDecodesRunning.fetch_add(1); }
  ~TRunningDecode() { gDecodesRunning.fetch_sub(1); }
  TRunningDecode(const TRunningDecode&) = delete;
  TRunningDecode& operator=(const TRunningDecode&) = delete;
};

// The output (24-bit, bottom-up) of a split decode of the file at 1/2^scale, or null when the
// file is not one it takes or its data turns out damaged (libjpeg then decodes it).
TRef<TFastDIB> SplitDecode(const uint8_t* bytes, size_t size, int32_t scale, int32_t threads, uint32_t width,
                           uint32_t height, JDIMENSION& lines) {
  if (threads < 3) return nullptr;  // on two, no faster than libjpeg alone
  // On the heap: its tables take some 100 KB.
  auto decoder = std::make_unique<TJpegSplitDecoder>();
  TJpegSplitDecoder& split = *decoder;
  if (!split.Open(bytes, size, scale) || split.CodeBytes() < 2 * kJpegSplitMinPartBytes) return nullptr;
  // The sizes libjpeg gives the level, which the store has promised.
  if (uint32_t(split.OutputWidth()) != width || uint32_t(split.OutputHeight()) != height) return nullptr;
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(split.OutputWidth(), split.OutputHeight(), 24);
  std::vector<uint8_t*> rows(size_t(split.OutputHeight()));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = dib->Scanlines[dib->Scanlines.size() - 1 - y];
  if (!split.Decode(rows.data(), threads)) return nullptr;
  lines = height;
  return dib;
}

}  // namespace

int32_t JpegSplitThreads() {
  const int32_t set = gSplitThreads.load();
  if (set > 0) return set;
  // The processors less one, shared among the decodes running.
  const int32_t running = std::max(gDecodesRunning.load(), 1);
  return std::max((UsableProcessors() - 1) / running, 1);
}

void SetJpegSplitThreads(int32_t threads) { gSplitThreads.store(std::max(threads, 0)); }

TPictureDecodesAlongside::TPictureDecodesAlongside(int32_t count) : count_(std::max(count, 0)) {
  gDecodesRunning.fetch_add(count_);
}

TPictureDecodesAlongside::~TPictureDecodesAlongside() { gDecodesRunning.fetch_sub(count_); }

// ---- TJpegImage ----------------------------------------------------------------------------------

TJpegImage::TJpegImage() = default;

void TJpegImage::Dispose() {
  FreeAndNil(data_);
  TProgress::Dispose();
}

void TJpegImage::Progress(TProgressStage stage, int32_t percent, const TRect&, bool) {
  if (OnProgress) OnProgress(this, stage, percent);
}

void TJpegImage::LoadFromStream(TStream* stream) { ReadData(stream, stream->GetSize() - stream->GetPosition()); }

void TJpegImage::ReadData(TStream* stream, int64_t count) {
  FreeAndNil(data_);
  data_ = new TJPEGData;
  data_->AfterConstruction();
  // The copy is made in one block of the file's size rather than grown part by part.
  if (count > 0 && count < kMaxMemoryStreamSize) {
    data_->Data->SetSize(count);
    data_->Data->SetPosition(0);
  }
  // A part at a time, asking the thread's stop test before each: a camera photo's copy is the
  // longest step of its open.
  for (int64_t done = 0; done < count;) {
    if (LoadStopAsked()) throw ELoadStopped("JPEG open stopped");
    const int64_t part = std::min(kJpegCopyChunk, count - done);
    if (data_->Data->CopyFrom(stream, part) != part) throw EStreamReadError("Stream read error");
    done += part;
  }
  if (count > 0) {
    TJpegSession session(this);
    TSetupArgs args{data_->Data->Memory(), static_cast<unsigned long>(data_->Data->GetSize()), 0, true};
    if (!session.Guarded(&CreateAndReadHeader, args)) session.Raise();
    data_->Width = static_cast<int32_t>(session.Info.image_width);
    data_->Height = static_cast<int32_t>(session.Info.image_height);
    data_->Grayscale = session.Info.jpeg_color_space == JCS_GRAYSCALE;
    Progressive = jpeg_has_multiple_scans(&session.Info) != 0;
    components_ = session.Info.num_components;
    // The blocks of each component, padded to whole sampling units, as the decoder keeps them.
    coefficientBytes_ = 0;
    for (int c = 0; c < session.Info.num_components; ++c) {
      const jpeg_component_info& component = session.Info.comp_info[c];
      const int64_t across = (int64_t(component.width_in_blocks) + component.h_samp_factor - 1) /
                             component.h_samp_factor * component.h_samp_factor;
      const int64_t down = (int64_t(component.height_in_blocks) + component.v_samp_factor - 1) /
                           component.v_samp_factor * component.v_samp_factor;
      coefficientBytes_ += across * down * int64_t(sizeof(JBLOCK));
    }
  }
  NeedRedraw = true;
  PaletteChanged();
}

TSize TJpegImage::ImageSize() const { return data_ ? TSize{data_->Width, data_->Height} : TSize{0, 0}; }

namespace {
// The test of CheckBitmapBytes, answered instead of raised.
bool WithinBitmapBytes(int64_t rowBytes, int64_t rows) {
  return rowBytes >= 0 && rows >= 0 && (rows == 0 || rowBytes <= MaxBitmapBytes() / rows);
}
}  // namespace

bool TJpegImage::FitsAt(int32_t scale) const {
  if (!data_ || data_->Width < 1 || data_->Height < 1 || scale < 0 || scale > 3) return false;
  // libjpeg rounds a scaled size up.
  const int64_t step = int64_t(1) << scale;
  const int64_t width = (data_->Width + step - 1) / step, height = (data_->Height + step - 1) / step;
  if (!WithinBitmapBytes(win::DibStride(width, 24), height)) return false;
  // A multi-scan file keeps the coefficients of the whole picture whatever the scale.
  return !Progressive || WithinBitmapBytes(int64_t(data_->Width) * components_ * 2, data_->Height);
}

int64_t TJpegImage::DecodeWorkingBytes(int32_t scale) const {
  if (!data_ || scale < 0 || scale > 3) return 0;
  const int64_t step = int64_t(1) << scale;
  const int64_t width = (data_->Width + step - 1) / step, height = (data_->Height + step - 1) / step;
  // A baseline file at a reduced size may take the split decode: its copy of the codes, about
  // the file's size, and some 16 bytes an output pixel of records and planes.
  const int64_t split = !Progressive && scale >= 1 && components_ == 3 ? width * height * 16 + data_->Data->GetSize() : 0;
  return win::DibStride(width, 24) * height + (Progressive ? coefficientBytes_ : split);
}

TRef<TFastDIB> TJpegImage::Decode(int32_t scale) {
  KAV_ASSERT(data_ && data_->Data->GetSize() > 0, "TJpegImage.Decode - No Data");
  KAV_ASSERT(scale >= 0 && scale <= 3, "TJpegImage.Decode - Invalid Scale");
  const uint8_t savedScale = Scale;
  Scale = static_cast<uint8_t>(scale);
  const TRunningDecode running;
  TJpegSession session(this);
  jpeg_decompress_struct& info = session.Info;
  bool failed = true;
  JDIMENSION splitLines = 0;
  // Reports the end whatever happens, as the start was reported.
  struct TEnd {
    TJpegImage* image;
    uint8_t scale;
    const bool& failed;
    const jpeg_decompress_struct& info;
    const JDIMENSION& splitLines;
    ~TEnd() {
      image->linesRead_ = static_cast<int32_t>(std::max(info.output_scanline, splitLines));
      image->Scale = scale;
      image->Progress(TProgressStage::Ending, failed ? 0 : 100, TRect{}, image->NeedRedraw);
      if (image->NeedRedraw) image->PaletteChanged();
    }
  } end{this, savedScale, failed, info, splitLines};

  TSetupArgs args{data_->Data->Memory(), static_cast<unsigned long>(data_->Data->GetSize()), scale, false};
  if (!session.Guarded(&CreateAndReadHeader, args)) session.Raise();
  info.scale_num = 1;
  info.scale_denom = 1u << scale;
  info.do_block_smoothing = Smoothing ? TRUE : FALSE;
  const bool cmyk = IsCmyk(info);
  if (data_->Grayscale)
    info.out_color_space = JCS_GRAYSCALE;
  else if (cmyk)
    info.out_color_space = JCS_CMYK;
  else
    info.out_color_space = OutputDepth == 1 ? JCS_RGB : JCS_EXT_BGR;
  const bool eightBit = OutputDepth == 1 || info.out_color_space == JCS_GRAYSCALE;
  if (eightBit && !cmyk) {
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = kJpegQuantColors;
  }
  if (Performance == 1) {
    info.dct_method = JDCT_IFAST;
    info.two_pass_quantize = FALSE;
    info.dither_mode = JDITHER_ORDERED;
  }
  const int32_t depth = eightBit && !cmyk ? 8 : 24;

  // Sizes before anything large is allocated: the output DIB, and the coefficients that a
  // multi-scan file keeps for the whole picture (2 bytes per sample).
  bool unused = false;
  if (!session.Guarded(&CalcOutput, unused)) session.Raise();
  CheckBitmapBytes(win::DibStride(info.output_width, depth), info.output_height);
  if (jpeg_has_multiple_scans(&info))
    CheckBitmapBytes(int64_t(info.image_width) * info.num_components * 2, info.image_height);

  Progress(TProgressStage::Starting, 0, TRect{}, NeedRedraw);

  // Step 3: an 8-bit decode maps to the palette it made before.
  std::vector<JSAMPLE> mapRows[3];
  JSAMPROW mapPointers[3] = {};
  const int32_t components = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  if (eightBit && PaletteMade && paletteCount_ > 0) {
    for (int32_t c = 0; c < components; ++c) {
      mapRows[c].resize(static_cast<size_t>(paletteCount_));
      for (int32_t i = 0; i < paletteCount_; ++i) {
        const win::RGBQUAD& q = palette_[static_cast<size_t>(i)];
        mapRows[c][static_cast<size_t>(i)] = components == 1 ? q.rgbBlue : c == 0 ? q.rgbRed : c == 1 ? q.rgbGreen : q.rgbBlue;
      }
      mapPointers[c] = mapRows[c].data();
    }
    info.colormap = mapPointers;
    info.actual_number_of_colors = paletteCount_;
  } else {
    PaletteMade = false;
    paletteCount_ = 0;
  }

  // A large baseline colour photo at a reduced size: decoded on several threads.
  if (!eightBit && !cmyk && scale >= 1 && Performance == 0) {
    TRef<TFastDIB> split = SplitDecode(data_->Data->Memory(), size_t(data_->Data->GetSize()), scale,
                                       JpegSplitThreads(), info.output_width, info.output_height, splitLines);
    if (split) {
      failed = false;
      return split;
    }
  }

  if (!session.Guarded(&StartDecompress, unused)) session.Raise();
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height), depth);

  // Step 5: the palette of a new colour map (libjpeg makes its own for greyscale output even
  // when it was given one).
  if (eightBit && info.quantize_colors && info.colormap && info.colormap != mapPointers) {
    paletteCount_ = std::min(info.actual_number_of_colors, 256);
    for (int32_t i = 0; i < paletteCount_; ++i) {
      win::RGBQUAD& q = palette_[static_cast<size_t>(i)];
      if (info.out_color_components == 1) {
        q.rgbRed = q.rgbGreen = q.rgbBlue = info.colormap[0][i];
      } else {
        q.rgbRed = info.colormap[0][i];
        q.rgbGreen = info.colormap[1][i];
        q.rgbBlue = info.colormap[2][i];
      }
      q.rgbReserved = 0;
    }
    PaletteMade = true;
    NeedRedraw = true;
  }

  // Output line y goes to the DIB row that TDibBitmap shows as row y.
  std::vector<JSAMPROW> rows(info.output_height);
  for (JDIMENSION y = 0; y < info.output_height; ++y) rows[y] = dib->Scanlines[dib->Scanlines.size() - 1 - y];
  std::vector<uint8_t> cmykLine(cmyk ? size_t(info.output_width) * 4 : 0);
  TReadArgs read{rows.data(), cmyk ? cmykLine.data() : nullptr, info.saw_Adobe_marker != 0};
  if (!session.Guarded(&ReadLines, read)) session.Raise();
  failed = false;
  return dib;
}

// ---- TJpegBitmapStore ----------------------------------------------------------------------------

TCommonPixelFormat* JpegStoreFormat(uint8_t outputDepth) {
  KAV_ASSERT(outputDepth <= 1, "TJpegBitmapStore - Invalid Output Depth");
  return outputDepth == 0 ? PixelFormatR8G8B8() : PixelFormatY8();
}

TJpegBitmapStore::TJpegBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData,
                                   TJpegImage* image)
    : TSysBitmapStore(name, hookFactory, hookData, image ? JpegStoreFormat(image->OutputDepth) : nullptr,
                      image ? image->ImageSize() : TSize{0, 0}),
      image_(image) {
  KAV_ASSERT(image, "TJpegBitmapStore.Create - Image not Assigned");
  image_->OnProgress = [this](TJpegImage* sender, TProgressStage, int32_t percent) {
    // An 8-bit decode is the first half of the level's work; expanding it is the second.
    const bool eightBit = sender->OutputDepth == 1 || (sender->Data() && sender->Data()->Grayscale);
    ReportFraction(static_cast<float>(percent) * (eightBit ? 0.005f : 0.01f));
  };
}

void TJpegBitmapStore::Dispose() {
  if (image_) image_->OnProgress = nullptr;
  FreeAndNil(image_);
  TSysBitmapStore::Dispose();
}

void TJpegBitmapStore::ReportFraction(float fraction) {
  if (OnProgress) OnProgress(fraction);
}

TRef<TDibBitmap> TJpegBitmapStore::DecodeLevel(int32_t index) {
  TRef<TFastDIB> dib = image_->Decode(index);
  if (dib->Bpp == 8) {
    // Expanded through the palette, or as grey when none was made.
    auto wide = MakeRef<TFastDIB>();
    wide->SetSize(dib->Width, dib->Height, 24);
    const int32_t height = dib->AbsHeight;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* in = dib->Scanlines[static_cast<size_t>(y)];
      uint8_t* out = wide->Scanlines[static_cast<size_t>(y)];
      for (int32_t x = 0; x < dib->Width; ++x, out += 3) {
        if (image_->PaletteMade) {
          const win::RGBQUAD& q = image_->Palette()[in[x]];
          out[0] = q.rgbBlue, out[1] = q.rgbGreen, out[2] = q.rgbRed;
        } else {
          out[0] = out[1] = out[2] = in[x];
        }
      }
      if (OnProgress) OnProgress(0.5f + static_cast<float>(y) * (0.5f / static_cast<float>(height)));
    }
    dib = wide;
  }
  TRef<TDibBitmap> bitmap = DibBitmapFromFastDIB(dib.get(), true);
  dib.detach();
  return bitmap;
}

int64_t TJpegBitmapStore::DecodeWorkingBytes(int32_t index) const {
  return index >= 0 && index <= 3 && image_->FitsAt(index) ? image_->DecodeWorkingBytes(index) : 0;
}

bool TJpegBitmapStore::CanMakeLevelAgain(int32_t index) const {
  return index >= 1 && index <= 3 && image_ && image_->FitsAt(index);
}

void TJpegBitmapStore::GetLevelFromSource(int32_t index, TLevelRecord& level) {
  // A level past the bitmap byte limit is declined like a level the source does not have.
  if (index < 0 || index > 3 || !image_->FitsAt(index)) return;
  TRef<TDibBitmap> bitmap;
  try {
    bitmap = DecodeLevel(index);
  } catch (const ELoadStopped&) {
    throw;  // given up, not failed: the level is made whole when it is asked for again
  } catch (const std::exception& e) {
    WriteToGlobalLog(u"JPEG decode error: " + Params.Name + u" level " + std::u16string(1, char16_t(u'0' + index)) +
                     u": " + std::u16string(e.what(), e.what() + std::strlen(e.what())));
    // A picture of the level's size in mid grey, the colour libjpeg gives missing data.
    const int32_t w = (image_->ImageSize().cx + (1 << index) - 1) >> index;
    const int32_t h = (image_->ImageSize().cy + (1 << index) - 1) >> index;
    bitmap = CreateDibBitmap(std::max(w, 1), std::max(h, 1), 24);
    for (uint8_t* row : bitmap->DIB()->Scanlines) std::memset(row, 128, static_cast<size_t>(bitmap->DIB()->BytesPerLine));
  }
  if (OnProgress) OnProgress(1.0f);
  level.Bitmap = bitmap.detach();
  level.Owned = true;
  level.Level = index;
}

// ---- the loader ----------------------------------------------------------------------------------

TRef<TBitmapStore> LoadJpegStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                 TPostLoadHookFactory hookFactory, void* hookData) {
  const int64_t start = stream->GetPosition();
  auto image = MakeRef<TJpegImage>();
  image->Performance = 0;
  try {
    image->LoadFromStream(stream);
  } catch (...) {
    stream->SetPosition(start);
    throw;
  }
  // A picture of which not even the smallest decoded level can be made is declined now rather
  // than failing later; one whose larger levels pass the limit still offers the others.
  if (!image->FitsAt(3)) {
    stream->SetPosition(start);
    return nullptr;
  }
  auto store = MakeRef<TJpegBitmapStore>(fileName, hookFactory, hookData, image.detach());
  if (ownsStream) stream->Free();
  return store;
}

namespace {
int gJpegInit = 0;
}  // namespace

void InitJpegLoader() {
  if (gJpegInit++ != 0) return;
  RegisterImageLoader(&LoadJpegStore, {u".jpg", u".jpeg", u".jpe", u".jfif"});
}

void DoneJpegLoader() {
  if (gJpegInit <= 0 || --gJpegInit != 0) return;
  UnregisterImageLoader(&LoadJpegStore);
}
