// KAV_CPU_CLONES marks a hot loop compiled once for AVX2 and once for the baseline, the dynamic
// loader choosing between them through a resolver function when the program starts.
//
// ThreadSanitizer instruments that resolver too, and the loader runs it before the sanitizer's
// runtime is set up, which crashes every program at start. A ThreadSanitizer build therefore
// has the baseline version only; its results are the same.
#pragma once

#include "platform/kernel/sanitizers.h"

#if KAV_THREAD_SANITIZER
#define KAV_CPU_CLONES
#else
#define KAV_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#endif
