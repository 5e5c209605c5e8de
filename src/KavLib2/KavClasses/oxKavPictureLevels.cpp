#include "KavLib2/KavClasses/oxKavPictureLevels.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/oqThreads2.h"

namespace {

std::atomic<int32_t> gPictureDecodeThreads{0};
std::atomic<int64_t> gPictureDecodeBudget{0};

void DecodeLevel(const TPictureLevel& picture) {
  try {
    // A level let go to its texture is there already (see TBitmapStore::LetGoLevel).
    if (picture.Image->Store()->LevelLetGo(picture.Level)) return;
    picture.Image->Store()->GetMipLevel(picture.Level, nullptr, nullptr);
  } catch (...) {
    // Failed or stopped: the texture fill asks for the level again and meets it as it always did.
  }
}

int64_t WorkingBytes(const TPictureLevel& picture) {
  const auto* store = dynamic_cast<const TSysBitmapStore*>(picture.Image->Store());
  return store ? std::max<int64_t>(store->DecodeWorkingBytes(picture.Level), 0) : 0;
}

// The decodes' working memory in use; a decode starts when its own fits within the budget, or
// when no other runs.
class TBudget {
 public:
  explicit TBudget(int64_t limit) : limit_(limit) {}
  void Take(int64_t bytes) {
    std::unique_lock<std::mutex> lock(lock_);
    freed_.wait(lock, [&] { return running_ == 0 || inUse_ + bytes <= limit_; });
    inUse_ += bytes;
    ++running_;
  }
  void Give(int64_t bytes) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      inUse_ -= bytes;
      --running_;
    }
    freed_.notify_all();
  }

 private:
  const int64_t limit_;
  std::mutex lock_;
  std::condition_variable freed_;
  int64_t inUse_ = 0;
  int32_t running_ = 0;
};

}  // namespace

int32_t PictureDecodeThreads() {
  const int32_t set = gPictureDecodeThreads.load();
  if (set > 0) return set;
  return std::max(UsableProcessors() - 1, 1);
}

void SetPictureDecodeThreads(int32_t count) { gPictureDecodeThreads.store(std::max(count, 0)); }

int64_t PictureDecodeBudget() {
  const int64_t set = gPictureDecodeBudget.load();
  return set > 0 ? set : kDefaultPictureDecodeBudget;
}

void SetPictureDecodeBudget(int64_t bytes) { gPictureDecodeBudget.store(std::max<int64_t>(bytes, 0)); }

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
  TBudget budget(PictureDecodeBudget());
  auto take = [&] {
    for (size_t i = next.fetch_add(1); i < work.size() && !LoadStopAsked(); i = next.fetch_add(1)) {
      const int64_t bytes = WorkingBytes(*work[i]);
      budget.Take(bytes);
      // A stop asked while this one waited for memory leaves it untouched.
      if (!LoadStopAsked()) DecodeLevel(*work[i]);
      budget.Give(bytes);
    }
  };
  const size_t threads = std::min(work.size(), static_cast<size_t>(PictureDecodeThreads()));
  // A JPEG's decode may take threads of its own (its split); the pictures decoded beside it need
  // theirs.
  const TPictureDecodesAlongside alongside(static_cast<int32_t>(threads) - 1);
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
