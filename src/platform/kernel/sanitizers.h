// KAV_THREAD_SANITIZER is 1 in a ThreadSanitizer build (GCC or clang), else 0: the few places
// that must work differently under it test this one macro.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KAV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAV_THREAD_SANITIZER 1
#endif
#endif
#ifndef KAV_THREAD_SANITIZER
#define KAV_THREAD_SANITIZER 0
#endif
