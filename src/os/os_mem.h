// Aligned memory for unbuffered file I/O.
#pragma once

#include "os/os_types.h"

// Alignment of every buffer handed to an unbuffered read or write.
inline constexpr size_t OS_IO_ALIGN = 4096;

void* os_mem_alloc_aligned(size_t size, size_t align);
void os_mem_free_aligned(void* p);

// Overwrites memory in a way the compiler may not drop (keys, passwords).
void os_mem_wipe(void* p, size_t n);

// An owned, zero-filled buffer aligned for unbuffered I/O.
class os_aligned_buf {
public:
    os_aligned_buf() = default;
    explicit os_aligned_buf(size_t size, size_t align = OS_IO_ALIGN) { alloc(size, align); }
    ~os_aligned_buf() { release(); }
    os_aligned_buf(const os_aligned_buf&) = delete;
    os_aligned_buf& operator=(const os_aligned_buf&) = delete;

    // Replaces the buffer with a zeroed one of `size` bytes; false when no memory.
    bool alloc(size_t size, size_t align = OS_IO_ALIGN);
    void release();
    // Asks the system to back the buffer with large pages where it can (a
    // mapped buffer only; before its first use). Transfers into it then pin
    // a few large pages rather than one small page per 4 KiB.
    void advise_large_pages();
    u8* get() const { return p_; }
    size_t size() const { return n_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    u8* p_ = nullptr;
    size_t n_ = 0;
    bool mapped_ = false;
};

// Physical memory in KB: what is available now, and the total.
u64 os_mem_avail_kb();
u64 os_mem_total_kb();

// Reserves and commits `size` bytes of read-write memory straight from the
// system (an anonymous private mapping): its start, or null when none can be
// had. Given back whole with os_mem_unmap.
void* os_mem_map(u64 size);
void os_mem_unmap(void* p, u64 size);
