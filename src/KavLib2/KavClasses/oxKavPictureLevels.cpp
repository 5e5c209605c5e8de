#include "KavLib2/KavClasses/oxKavPictureLevels.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "RoViz/Win32/oqLoadCallBack.h"

namespace {

std::atomic<int32_t> gPictureDecodeThreads{0};

void DecodeLevel(const TPictureLevel& picture) {
  try {
    picture.Image->Store()->GetMipLevel(picture.Level, nullptr, nullptr);
  } catch (...) {
    // Failed or stopped: the texture fill asks for the level again and meets it as it always did.
  }
}

}  // namespace

int32_t PictureDecodeThreads() {
  const int32_t set = gPictureDecodeThreads.load();
  if (set > 0) return set;
  const auto cores = static_cast<int32_t>(std::thread::hardware_concurrency());
  return std::max(cores - 1, 1);
}

void SetPictureDecodeThreads(int32_t count) { gPictureDecodeThreads.store(std::max(count, 0)); }

void DecodePictureLevels(const std::vector<TPictureLevel>& pictures) {
  std::vector<const TPictureLevel*> work;
  for (const TPictureLevel& picture : pictures) {
    if (!picture.Image || !picture.Image->Store() || picture.Level < 0) continue;
    const bool twice = std::any_of(work.begin(), work.end(), [&](const TPictureLevel* taken) {
      return taken->Image->Store() == picture.Image->Store() && taken->Level == picture.Level;
    });
    if (!twice) work.push_back(&picture);
  }
  if (work.empty()) return;
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i = next.fetch_add(1); i < work.size() && !LoadStopAsked(); i = next.fetch_add(1)) DecodeLevel(*work[i]);
  };
  const size_t threads = std::min(work.size(), static_cast<size_t>(PictureDecodeThreads()));
  const TLoadStop stop = CurrentLoadStop();
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < threads; ++k) {
    try {
      helpers.emplace_back([&take, stop] {
        TLoadStopScope scope(stop);
        take();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there take the rest
    }
  }
  take();
  for (std::thread& helper : helpers) helper.join();
}
