#include "os/os_mem.h"

#include <cstdlib>
#include <cstring>

void* os_mem_alloc_aligned(size_t size, size_t align) {
    void* p = nullptr;
    if (size == 0) size = 1;
    if (posix_memalign(&p, align, size) != 0) return nullptr;
    return p;
}

void os_mem_free_aligned(void* p) { free(p); }

void os_mem_wipe(void* p, size_t n) {
    if (p == nullptr) return;
    volatile u8* b = static_cast<volatile u8*>(p);
    for (size_t i = 0; i < n; i++) b[i] = 0;
}

bool os_aligned_buf::alloc(size_t size, size_t align) {
    os_mem_free_aligned(p_);
    p_ = static_cast<u8*>(os_mem_alloc_aligned(size, align));
    n_ = p_ != nullptr ? size : 0;
    if (p_ != nullptr) memset(p_, 0, size);
    return p_ != nullptr;
}
