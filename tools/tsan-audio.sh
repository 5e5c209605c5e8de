#!/usr/bin/env bash
# The sound suites under ThreadSanitizer: builds the test program of the sound units alone
# (tests/CMakeLists.txt, `sound_tests`) into build/tsan (clang, -fsanitize=thread) and runs the
# mixer, player, loader and composite suites, which start the notification, polling, reaper and
# player threads, the video frames' suite (a decoding thread beside the drawing one), a clip
# readied on the thread that builds its slide, the media bridge called on two files at once, a clip
# decoded on the library's own threads for a kinder feeding thread, and the
# engine's suites whose slide loader decodes pictures (side by side on helper threads) and fills
# their textures beside the drawing thread, and a window resized on an X server of its own while
# another thread draws, in N shards side by side. Exit status: 1 if any shard fails (a race report
# fails it: halt_on_error).
#
#   tools/tsan-audio.sh [-jN]   (N jobs to build, N shards to run; 4 if not given)
#
# Programs start under TSan because the AVX2 clones of a few pixel loops are left out of that
# build (src/RoViz/Graphics/SysCpuClones.h: their load-time resolvers would run before TSan's
# runtime). Kernels with more address randomisation than TSan's fixed shadow layout allows
# (vm.mmap_rnd_bits above 28) get the programs run under `setarch -R`.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${1:--j4}"
build="$root/build/tsan"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAV_TSAN=ON -DKAV_TESTS=ON \
      -DKAV_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
nice cmake --build "$build" "$jobs" --target sound_tests

supp="$root/tools/sanitizers/tsan.supp"  # the sink reading samples as a card's DMA does
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$supp}"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# Mesa's software rasteriser draws on the calling thread: its worker threads are not built for
# TSan, which then misreads their locking as races inside Mesa.
export LP_NUM_THREADS=0
unset DISPLAY WAYLAND_DISPLAY

run=()
bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)"
if [ "$bits" -gt 28 ] && command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi

kavlib='MusicOptionsReader.*:CompositeTest.*:CompositeLoops.*:MusicLoader.*:MusicMix.*:PlayerTest.*'
kavlib+=':PlayList.*:KavMusicSource.*:SinkRate/PlayerClock.*'
roviz='MixerTest.*:ThreadedMixerTest.*:SoundOutputTest.*:Inbox.*:KvAudioTest.*:WavConverter.*'
roviz+=':ConverterFactory.*:PcmResampler.*'
video='VideoFrameThreads.*:UploadTurns.*:VideoObjectTest.AClipIsReadiedWithItsSlidesPictures:FFMpegDllFiles.*'
# A clip's worker sent on while the drawing thread keeps the frame it took.
video+=':ExtractorWrapper.*'
# A frame's planes locked beside the drawing thread, and touched where the frame is made.
video+=':YUVTexturesTest.TouchedPlanes*'
# A clip's decoding threads following the nice value of the thread that feeds them.
video+=':VideoSource.TheDecodersThreadsTakeUpTheNiceValueOfTheThreadThatFeedsThem'
# The slide loader's thread readying pictures (decoded, textures filled tile by tile or layer
# by layer) while the engine's thread draws, reopens and stops it, and a loss of the device
# during a fill on another thread.
loader='EngineTest.HeldSlides*:EngineTest.AReopenWhileTheOldLoaderWaitsInSend*'
loader+=':EngineGlTest.PicturesAreMadeOnTheLoaderThreadNeverInAPass:EngineGlTest.ResizingTheWindow*'
# A resize letting the loader of the size before go while it builds a slide: two loaders on one
# source until it ended.
loader+=':EngineGlTest.AResizeNeverWaitsForTheLoaderOfTheSizeBefore'
loader+=':SlideLoaderTest.*:FileAccessor.TwoThreads*:FileAccessor.AHookOpeningAPicture*'
loader+=':Dev3DApp2GlTest.ADeviceLossWaitsForAFillOnAnotherThread'
# A slide's pictures decoded side by side on helper threads, and a stop reaching them.
loader+=':PictureLevels.*'
loader+=':JpegSplit.EveryCountOfParts*:JpegSplit.AStop*:JpegSplit.DecodesAtOnce*:JpegSplitLoader.*'
# A window resized on its own X server while another thread holds the graphics lock and
# presents: the X server scales the last picture on the application thread meanwhile.
loader+=':SdlBackendXvfbTest.*'

# The suites are CPU-bound under TSan: they run as one shard a core (GoogleTest's sharding), each
# shard's output kept apart and shown when it fails.
shards="${jobs#-j}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
start=$SECONDS
pids=()
for ((index = 0; index < shards; index++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index \
    "${run[@]}" "$build/tests/sound_tests" --gtest_filter="$kavlib:$roviz:$video:$loader" --gtest_brief=1 \
    >"$logs/$index" 2>&1 &
  pids+=($!)
done
failed=0 passed=0
for ((index = 0; index < shards; index++)); do
  if ! wait "${pids[$index]}"; then
    failed=1
    echo "tsan-audio: shard $index of $shards failed:"
    cat "$logs/$index"
  fi
  count="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$logs/$index")"
  passed=$((passed + ${count:-0}))
done
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "tsan-audio: $passed tests clean in $((SECONDS - start)) s ($shards shards)"
