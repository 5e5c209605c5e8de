# Sourced by tools/test.sh and tools/fuzz.sh: how the sanitizer builds report. Leak detection
# stays on; the suppressions name system libraries only (tools/sanitizers/lsan.supp).
sanitizers="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sanitizers"
# intercept_tls_get_addr=0: the runtime of this clang takes a dynamic TLS block that happens to
# start 16 bytes into a page for an old glibc header and reads two words before it; when the leak
# check stops the threads (the GL driver's among them) its tracer can fault on that and abort the
# process after every test has passed.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$sanitizers/lsan.supp:print_suppressions=0}"
