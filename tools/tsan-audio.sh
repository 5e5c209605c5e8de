#!/usr/bin/env bash
# The sound suites under ThreadSanitizer: builds the test program of the sound units alone
# (tests/CMakeLists.txt, `sound_tests`) into build/tsan (clang, -fsanitize=thread) and runs the
# mixer, player, loader and composite suites, which start the notification, polling, reaper and
# player threads. Exit status: that of the program (a race report fails it: halt_on_error).
#
#   tools/tsan-audio.sh [-jN]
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
unset DISPLAY WAYLAND_DISPLAY

run=()
bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)"
if [ "$bits" -gt 28 ] && command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi

kavlib='MusicOptionsReader.*:CompositeTest.*:CompositeLoops.*:MusicLoader.*:MusicMix.*:PlayerTest.*'
kavlib+=':PlayList.*:KavMusicSource.*:SinkRate/PlayerClock.*'
roviz='MixerTest.*:ThreadedMixerTest.*:SoundOutputTest.*:Inbox.*:KvAudioTest.*:WavConverter.*'
roviz+=':ConverterFactory.*:PcmResampler.*'

start=$SECONDS
"${run[@]}" "$build/tests/sound_tests" --gtest_filter="$kavlib:$roviz" --gtest_brief=1
echo "tsan-audio: clean in $((SECONDS - start)) s"
