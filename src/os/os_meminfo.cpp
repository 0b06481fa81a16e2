#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

#include "os/os_mem.h"

u64 os_mem_avail_kb() {
    // MemAvailable counts the page cache the kernel would give up; older
    // kernels lack it, and free plus buffer memory is the nearest figure.
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, f) != nullptr)
            found = sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
        fclose(f);
        if (found) return kb;
    }
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    return (static_cast<u64>(si.freeram) + si.bufferram) * si.mem_unit / 1024;
}

u64 os_mem_total_kb() {
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    return static_cast<u64>(si.totalram) * si.mem_unit / 1024;
}
