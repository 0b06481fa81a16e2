// The pool's tests ask the C heap for more memory than any machine has, to
// see the pool's messages. Under the sanitizers the allocator then gives
// null, as the C library does, instead of ending the program.
#define ZT_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))
ZT_SANITIZER_HOOK const char* __asan_default_options() { return "allocator_may_return_null=1"; }
ZT_SANITIZER_HOOK const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
