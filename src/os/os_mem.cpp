#include "os/os_mem.h"

#include <sys/mman.h>
#include <unistd.h>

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

namespace {

// Buffers this large are mapped on their own: the heap would keep their
// memory resident after they are freed, and a process that makes and frees
// them by the megabyte would only grow. Under the address sanitizer they
// come from the allocator it watches, so that a run past their end is seen.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MAP_LARGE = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MAP_LARGE = false;
#else
constexpr bool MAP_LARGE = true;
#endif
#else
constexpr bool MAP_LARGE = true;
#endif
constexpr size_t MAP_MIN = 256 * 1024;

}  // namespace

bool os_aligned_buf::alloc(size_t size, size_t align) {
    release();
    long page = sysconf(_SC_PAGESIZE);
    if (MAP_LARGE && size >= MAP_MIN && page > 0 && align <= static_cast<size_t>(page) &&
        static_cast<size_t>(page) % align == 0) {
        // Fresh anonymous pages read as zero.
        void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        p_ = static_cast<u8*>(m);
        n_ = size;
        mapped_ = true;
        return true;
    }
    p_ = static_cast<u8*>(os_mem_alloc_aligned(size, align));
    n_ = p_ != nullptr ? size : 0;
    if (p_ != nullptr) memset(p_, 0, size);
    return p_ != nullptr;
}

void os_aligned_buf::advise_large_pages() {
#ifdef MADV_HUGEPAGE
    if (mapped_) madvise(p_, n_, MADV_HUGEPAGE);
#endif
}

void os_aligned_buf::release() {
    if (mapped_) munmap(p_, n_);
    else os_mem_free_aligned(p_);
    p_ = nullptr;
    n_ = 0;
    mapped_ = false;
}

void* os_mem_map(u64 size) {
    if (size == 0 || size > SIZE_MAX) return nullptr;
    void* m = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : m;
}

void os_mem_unmap(void* p, u64 size) {
    if (p != nullptr) munmap(p, static_cast<size_t>(size));
}
