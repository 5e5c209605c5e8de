// KAV_LEAK_CHECKED is 1 in a build whose programs check for leaks at exit (AddressSanitizer's
// leak check), and undefined elsewhere.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KAV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAV_LEAK_CHECKED 1
#endif
#endif
