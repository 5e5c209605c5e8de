/* The picture decoder library interface, and the PNG decoder over libpng that implements it.
 *
 * A program loads the library at run time and looks up the four entries by name. OpenImage
 * reads the picture's header through the program's stream callbacks and keeps every byte it
 * needs afterwards, so the program's stream may be gone before ReadImage. ReadImage decodes the
 * pixels into rows the library owns; they stay valid until CloseImage, which the program also
 * calls for an opened picture it declines.
 *
 * Pixels come as 24 bits (blue, green, red) or 32 bits (blue, green, red, straight alpha) per
 * pixel, rows top first. The PNG decoder expands palette, grey and 16-bit pictures to these
 * depths and undoes interlacing; a picture with an alpha channel or a transparency chunk comes
 * with 32 bits.
 */
#ifndef OXPNGLIB_H
#define OXPNGLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stream callbacks, valid during OpenImage only. Positions count from the picture's start. */
typedef struct oxStreamCallbacks {
  void* Context;
  int64_t (*GetSize)(void* context);
  void (*SetSize)(void* context, int64_t size);
  /* Moves to the position, then reads; answers the bytes read. */
  int32_t (*ReadAt)(void* context, void* buffer, int32_t count, int64_t position);
  /* Moves to the position, then writes; answers the bytes written. */
  int32_t (*WriteAt)(void* context, const void* buffer, int32_t count, int64_t position);
} oxStreamCallbacks;

typedef struct oxImageData {
  intptr_t Image;        /* the library's handle of the picture, 0 when none */
  int32_t BitsPerPixel;  /* 24 or 32 */
  int32_t Width;
  int32_t Height;
  uint8_t** Rows;        /* Height row addresses after ReadImage, owned by the library */
} oxImageData;

/* Reads the header; on success sets Image, BitsPerPixel, Width and Height and answers 1. */
typedef int32_t (*oxOpenImageProc)(oxImageData* data, const oxStreamCallbacks* stream);
/* The same over a file name (UTF-8 path). */
typedef int32_t (*oxOpenImageFileProc)(oxImageData* data, const char* fileName);
/* Decodes the pixels and fills Rows. Answers 1, or 0 when the pixel data was damaged: the rows
 * decoded before the damage are kept and the rest are transparent black. */
typedef int32_t (*oxReadImageProc)(oxImageData* data);
/* Releases the picture and its rows; clears Image and Rows. */
typedef void (*oxCloseImageProc)(oxImageData* data);

int32_t OpenImage(oxImageData* data, const oxStreamCallbacks* stream);
int32_t OpenImageFile(oxImageData* data, const char* fileName);
int32_t ReadImage(oxImageData* data);
void CloseImage(oxImageData* data);

#ifdef __cplusplus
}
#endif

#endif
