// The levels a slide's pictures are drawn at, decoded side by side while the slide is readied.
//
// The slide loader readies a slide it has just made (its pictures decoded, their textures
// filled) before it hands the slide over. The decodes are the long part and one picture's does
// not wait for another's: DecodePictureLevels runs them on the calling thread and on helper
// threads made for the call, PictureDecodeThreads() at most in all (the processors the loader
// may run on, as its affinity says, less one; at least one), each taking the next picture when
// it is done. A decode leaves its level in its picture's store, where the texture fill that
// follows (one picture after another on the calling thread, as before) finds it made. The helpers end with the call: nothing runs on once the slide is
// readied, and the slide's build keeps its place and order among the loader's work.
//
// The helpers take over the calling thread's stop test (oqLoadCallBack.h): a stop or a jump
// ends every decode of the slide within rows, and no picture is taken up after it. A decode that
// fails or stops is left as it is; the texture fill meets it again as it always did.
//
// Memory: the decodes that run at once keep the sum of their working memory (what each store
// says a decode of its level takes: a JPEG's output and, progressive, its coefficients) within
// PictureDecodeBudget(); a picture waits for a decode to end when its own would pass it, and
// the first always runs, whatever it takes. The pictures' stores keep what they decoded; their
// levels are held by the slide anyway.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Graphics/oxImage.h"

struct TPictureLevel {
  TRef<TImage> Image;
  int32_t Level = 0;
};

// The threads that decode at once: the count set, else the processors the calling thread may
// run on less one, at least 1.
int32_t PictureDecodeThreads();
// 0 brings back the default (tests set a count of their own).
void SetPictureDecodeThreads(int32_t count);

// The working memory the decodes running at once may take together: three progressive 24 MP
// photos' at a quarter of their size.
constexpr int64_t kDefaultPictureDecodeBudget = int64_t(256) << 20;
// The budget set, else the default.
int64_t PictureDecodeBudget();
// 0 brings back the default.
void SetPictureDecodeBudget(int64_t bytes);

// Decodes each picture's level (a picture asked for twice at one level once, a level its store
// let go to a texture not at all); returns when every decode has ended.
void DecodePictureLevels(const std::vector<TPictureLevel>& pictures);
