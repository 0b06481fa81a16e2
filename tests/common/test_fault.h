// The ways the OS layer's test seam breaks a disk, for tests that break a
// writer at each of its writes or flushes in turn.
#pragma once

#include "os/os_file.h"

namespace zt_test {

struct fault_seam_t {
    const char* what;
    u32 os_fault_seam_t::*counter;
};

inline constexpr fault_seam_t FAULT_SEAMS[] = {{"write", &os_fault_seam_t::fail_write_at},
                                               {"flush", &os_fault_seam_t::fail_flush_at},
                                               {"disk full", &os_fault_seam_t::disk_full_at}};

}  // namespace zt_test
