/* A sound decoder plug-in for the tests of the plug-in binding and the decoder opener.
 * It reads streams that start with "FAKE": 22050 Hz stereo, 1234 ms; bytes 4-7 "NODE" make
 * CreateDecoder fail. Decode delivers 1000 bytes (the byte value counts the calls) per call,
 * 8 calls in all; SetPosition moves to the key point at or before the time (every 500 ms).
 * Built without SetPosition as the incomplete plug-in. */
#include <stdlib.h>
#include <string.h>

#include "plugins/media/KavMedia.h"

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  KavWriteCallback write;
  void* context;
  int calls;
} Fake;

static int Head(intptr_t stream, const KavStreamRoutines* routines, char* head) {
  if (routines->seek64(stream, 0, 0) < 0) return 0;
  return routines->read64(stream, head, 8) == 8 && memcmp(head, "FAKE", 4) == 0;
}

EXPORT int32_t GetMediaInfo(intptr_t stream, const KavStreamRoutines* routines, uint32_t* duration, uint32_t* start,
                            uint8_t* format) {
  char head[8];
  if (!Head(stream, routines, head)) return 0;
  *duration = 1234;
  *start = 0;
  static const uint8_t pcm[18] = {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 0, 0};
  memcpy(format, pcm, 18);
  return 1;
}

EXPORT intptr_t CreateDecoder(intptr_t stream, const KavStreamRoutines* routines, KavWriteCallback write, void* context,
                              intptr_t reserved) {
  char head[8];
  (void)reserved;
  if (!Head(stream, routines, head) || memcmp(head + 4, "NODE", 4) == 0) return 0;
  Fake* fake = calloc(1, sizeof(Fake));
  fake->write = write;
  fake->context = context;
  return (intptr_t)fake;
}

EXPORT void DestroyDecoder(intptr_t decoder) { free((void*)decoder); }

EXPORT void Decode(intptr_t decoder) {
  Fake* fake = (Fake*)decoder;
  unsigned char bytes[1000];
  if (fake->calls >= 8) return;
  memset(bytes, ++fake->calls, sizeof bytes);
  fake->write(fake->context, bytes, sizeof bytes);
}

#ifndef FAKE_INCOMPLETE
EXPORT void SetPosition(intptr_t decoder, uint32_t* ms) {
  (void)decoder;
  *ms -= *ms % 500;
}
#endif
