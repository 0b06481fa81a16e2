// One fuzz target per reader of outside bytes. Under the fuzzing build each
// target is its own libFuzzer program; in the ordinary test build every target
// is registered, and a test feeds it every input kept in its corpus folder, so
// an input that once crashed stays a regression test.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int (*zt_fuzz_fn)(const uint8_t* data, size_t size);

int zt_fuzz_register(const char* name, zt_fuzz_fn fn);

// The catalogue's lock and list for targets that read through it, set up
// once per process (every target of the ordinary build shares one).
void zt_fuzz_catalogue_ready();

#ifdef ZT_FUZZING
#define ZT_FUZZ_TARGET(name)                                                 \
    static int zt_fuzz_##name(const uint8_t* data, size_t size);             \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        return zt_fuzz_##name(data, size);                                   \
    }                                                                        \
    static int zt_fuzz_##name(const uint8_t* data, size_t size)
#else
#define ZT_FUZZ_TARGET(name)                                                              \
    static int zt_fuzz_##name(const uint8_t* data, size_t size);                          \
    [[maybe_unused]] static int zt_fuzz_reg_##name = zt_fuzz_register(#name, zt_fuzz_##name); \
    static int zt_fuzz_##name(const uint8_t* data, size_t size)
#endif
