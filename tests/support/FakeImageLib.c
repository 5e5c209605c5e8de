/* A picture decoder library for the tests of the library loader: it counts its calls and reads
 * pictures of the form "FAKE", bits per pixel, width, height (one byte each), its pixels all
 * 0x5A. Built once complete and once without "OpenImageFile" (FAKE_INCOMPLETE). */
#include <stdlib.h>
#include <string.h>

#include "plugins/oxPngLib/oxPngLib.h"

#define EXPORT __attribute__((visibility("default")))

/* Calls of OpenImage (successful ones), ReadImage and CloseImage. */
EXPORT int32_t FakeCounts[3];

typedef struct FakePicture {
  uint8_t* pixels;
  uint8_t** rows;
} FakePicture;

EXPORT int32_t OpenImage(oxImageData* data, const oxStreamCallbacks* stream) {
  unsigned char header[7];
  if (stream->ReadAt(stream->Context, header, 7, 0) != 7 || memcmp(header, "FAKE", 4) != 0) return 0;
  FakePicture* picture = (FakePicture*)calloc(1, sizeof(FakePicture));
  data->Image = (intptr_t)picture;
  data->BitsPerPixel = header[4];
  data->Width = header[5];
  data->Height = header[6];
  data->Rows = NULL;
  FakeCounts[0]++;
  return 1;
}

#ifndef FAKE_INCOMPLETE
EXPORT int32_t OpenImageFile(oxImageData* data, const char* fileName) {
  (void)data;
  (void)fileName;
  return 0;
}
#endif

EXPORT int32_t ReadImage(oxImageData* data) {
  FakePicture* picture = (FakePicture*)data->Image;
  const size_t stride = (size_t)data->Width * (size_t)(data->BitsPerPixel / 8);
  picture->pixels = (uint8_t*)malloc(stride * (size_t)data->Height + 1);
  memset(picture->pixels, 0x5A, stride * (size_t)data->Height + 1);
  picture->rows = (uint8_t**)malloc(sizeof(uint8_t*) * (size_t)data->Height + 1);
  for (int32_t y = 0; y < data->Height; ++y) picture->rows[y] = picture->pixels + stride * (size_t)y;
  data->Rows = picture->rows;
  FakeCounts[1]++;
  return 1;
}

EXPORT void CloseImage(oxImageData* data) {
  FakePicture* picture = (FakePicture*)data->Image;
  if (picture) {
    free(picture->pixels);
    free(picture->rows);
    free(picture);
  }
  data->Image = 0;
  data->Rows = NULL;
  FakeCounts[2]++;
}
