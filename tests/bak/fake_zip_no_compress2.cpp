// Exports compress and uncompress but not compress2.
extern "C" __attribute__((visibility("default"))) int compress(unsigned char*, unsigned long*, const unsigned char*,
                                                               unsigned long) {
    // Returns -2, zlib's Z_STREAM_ERROR value.
    return -2;
}
// Present only so that compress2 is the one symbol the loader misses.
extern "C" __attribute__((visibility("default"))) int uncompress(unsigned char*, unsigned long*, const unsigned char*,
                                                                 unsigned long) {
    return -2;
}
