# Sourced by tools/test.sh and tools/fuzz.sh: the one clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer that both the sanitizer test stage and the fuzz targets come from,
# so CI compiles the code with clang once.
sanitize_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON -DKAV_FUZZ=ON -DKAV_TESTS=ON
                -DKAV_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
