/* The PNG decoder library over libpng (see oxPngLib.h). */
#include "oxPngLib.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Makes the four entries visible to the program that looks them up by name. */
#define OXPNG_EXPORT __attribute__((visibility("default")))

/* The picture kept between OpenImage and CloseImage: the file's bytes, libpng's state after the
 * header, and the rows once decoded. */
typedef struct PngPicture {
  /* Owned by the picture and freed in FreePicture. */
  unsigned char* bytes;
  size_t size;
  /* Bytes handed to libpng so far; never more than size. */
  size_t offset;
  png_structp png;
  png_infop info;
  /* One block of Height times stride bytes; rows point into it. */
  unsigned char* pixels;
  uint8_t** rows;
  /* 1 only after png_read_image finished without an error. */
  int read;
} PngPicture;

/* A read past the end goes through png_error to QuietError. Because offset never passes size, the
   subtraction cannot wrap. */
static void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
  PngPicture* picture = (PngPicture*)png_get_io_ptr(png);
  if (count > picture->size - picture->offset) png_error(png, "read past the end of the data");
  memcpy(out, picture->bytes + picture->offset, count);
  picture->offset += count;
}

/* Errors end the call that met them (through the jump buffer) without a word on the console. */
static void QuietError(png_structp png, png_const_charp message) {
  (void)message;
  /* Jumps back to the setjmp of OpenBytes or ReadImage; an error handler must not return to
     libpng. */
  png_longjmp(png, 1);
}

static void IgnoreWarning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

/* Also frees a picture only partly built: calloc left the other fields null, and free(NULL) does
   nothing. */
static void FreePicture(PngPicture* picture) {
  if (!picture) return;
  if (picture->png) png_destroy_read_struct(&picture->png, &picture->info, NULL);
  free(picture->pixels);
  free(picture->rows);
  free(picture->bytes);
  free(picture);
}

/* Reads the header of the bytes (taken over) and sets up the transforms to 24 or 32 bits. */
static int32_t OpenBytes(oxImageData* data, unsigned char* bytes, size_t size) {
  /* bytes is taken over even on failure, so every early return frees it. */
  if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
    free(bytes);
    return 0;
  }
  PngPicture* picture = (PngPicture*)calloc(1, sizeof(PngPicture));
  if (!picture) {
    free(bytes);
    return 0;
  }
  picture->bytes = bytes;
  picture->size = size;
  picture->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, QuietError, IgnoreWarning);
  if (picture->png) picture->info = png_create_info_struct(picture->png);
  if (!picture->png || !picture->info) {
    FreePicture(picture);
    return 0;
  }
  /* Any libpng error while reading the header or setting transforms comes back here. */
  if (setjmp(png_jmpbuf(picture->png))) {
    FreePicture(picture);
    return 0;
  }
  png_set_read_fn(picture->png, picture, ReadFromMemory);
  png_read_info(picture->png, picture->info);
  const int colorType = png_get_color_type(picture->png, picture->info);
  const int depth = png_get_bit_depth(picture->png, picture->info);
  /* The transforms below bring every colour type to 8-bit RGB or RGBA. Palettes become RGB,
     low-depth grey becomes 8-bit, tRNS becomes alpha, 16 bits are scaled down, and grey becomes
     RGB. Bytes come in blue-green-red order, and interlaced passes are merged by png_read_image. */
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(picture->png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(picture->png);
  if (png_get_valid(picture->png, picture->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(picture->png);
  if (depth == 16) png_set_scale_16(picture->png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(picture->png);
  png_set_bgr(picture->png);
  png_set_interlace_handling(picture->png);
  /* Updates info so channels, depth and rowbytes describe the transformed rows. */
  png_read_update_info(picture->png, picture->info);
  const int channels = png_get_channels(picture->png, picture->info);
  const png_uint_32 width = png_get_image_width(picture->png, picture->info);
  const png_uint_32 height = png_get_image_height(picture->png, picture->info);
  /* Keeps only 3 or 4 channels of 8 bits, with rows of exactly width times channels bytes (a
     100-pixel RGBA row is 400) and dimensions that fit int32_t. */
  if ((channels != 3 && channels != 4) || png_get_bit_depth(picture->png, picture->info) != 8 || width == 0 ||
      height == 0 || width > INT32_MAX || height > INT32_MAX ||
      png_get_rowbytes(picture->png, picture->info) != (size_t)width * (size_t)channels) {
    FreePicture(picture);
    return 0;
  }
  data->Image = (intptr_t)picture;
  data->BitsPerPixel = channels * 8;
  data->Width = (int32_t)width;
  data->Height = (int32_t)height;
  data->Rows = NULL;
  return 1;
}

OXPNG_EXPORT int32_t OpenImage(oxImageData* data, const oxStreamCallbacks* stream) {
  /* Only GetSize and ReadAt are needed. */
  if (!data || !stream || !stream->GetSize || !stream->ReadAt) return 0;
  data->Image = 0;
  data->Rows = NULL;
  const int64_t size = stream->GetSize(stream->Context);
  /* libpng reads no picture larger than its own limits allow; the file itself stays below
   * what a memory stream holds. */
  if (size < 8 || size > (int64_t)INT32_MAX) return 0;
  unsigned char signature[8];
  /* The signature is checked before the whole file is allocated. */
  if (stream->ReadAt(stream->Context, signature, 8, 0) != 8 || png_sig_cmp(signature, 0, 8) != 0) return 0;
  unsigned char* bytes = (unsigned char*)malloc((size_t)size);
  if (!bytes) return 0;
  int64_t done = 0;
  while (done < size) {
    const int64_t left = size - done;
    /* Reads in pieces of at most 1 << 24 bytes so each count fits int32_t: a 40 MiB file takes 16,
       16 and 8 MiB. */
    const int32_t count = left > (1 << 24) ? (1 << 24) : (int32_t)left;
    const int32_t got = stream->ReadAt(stream->Context, bytes + done, count, done);
    /* A short stream stops the loop; OpenBytes then gets only the bytes read, refusing fewer than
       8 and letting libpng fail on truncated data. */
    if (got <= 0) break;
    done += got;
  }
  /* OpenBytes takes over bytes. */
  return OpenBytes(data, bytes, (size_t)done);
}

OXPNG_EXPORT int32_t OpenImageFile(oxImageData* data, const char* fileName) {
  if (!data || !fileName) return 0;
  data->Image = 0;
  data->Rows = NULL;
  FILE* file = fopen(fileName, "rb");
  if (!file) return 0;
  unsigned char* bytes = NULL;
  long size = -1;
  /* size stays -1 when the end cannot be found, and the picture is refused. */
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size >= 8 && size <= INT32_MAX && fseek(file, 0, SEEK_SET) == 0) {
    bytes = (unsigned char*)malloc((size_t)size);
    /* A short read frees the buffer, so the picture is refused. */
    if (bytes && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  return bytes ? OpenBytes(data, bytes, (size_t)size) : 0;
}

OXPNG_EXPORT int32_t ReadImage(oxImageData* data) {
  if (!data || !data->Image) return 0;
  PngPicture* picture = (PngPicture*)data->Image;
  /* A later call answers the same rows and the first call's result; a failed decode is not tried
     again. */
  if (picture->rows) {
    data->Rows = picture->rows;
    return picture->read;
  }
  /* Uses Width, BitsPerPixel and Height as OpenBytes set them in data. */
  const size_t stride = (size_t)data->Width * (size_t)(data->BitsPerPixel / 8);
  const size_t height = (size_t)data->Height;
  /* Refuses a pixel block whose size would overflow size_t. */
  if (stride != 0 && height > SIZE_MAX / stride) return 0;
  /* calloc clears the pixels, so rows that are not decoded stay zero. */
  picture->pixels = (unsigned char*)calloc(height, stride);
  picture->rows = (uint8_t**)malloc(height * sizeof(uint8_t*));
  if (!picture->pixels || !picture->rows) {
    free(picture->pixels);
    free(picture->rows);
    picture->pixels = NULL;
    picture->rows = NULL;
    return 0;
  }
  for (size_t y = 0; y < height; ++y) picture->rows[y] = picture->pixels + y * stride;
  data->Rows = picture->rows;
  picture->read = 0;
  /* On a libpng error the rows stay in place and read stays 0. */
  if (setjmp(png_jmpbuf(picture->png))) {
    /* The rows decoded so far stay; the others keep their cleared bytes. */
    return 0;
  }
  /* The interlace handling set in OpenBytes lets this single call merge every pass. */
  png_read_image(picture->png, (png_bytepp)picture->rows);
  picture->read = 1;
  return 1;
}

/* A data with Image 0 is allowed, as FreePicture ignores null. */
OXPNG_EXPORT void CloseImage(oxImageData* data) {
  if (!data) return;
  FreePicture((PngPicture*)data->Image);
  data->Image = 0;
  data->Rows = NULL;
}
