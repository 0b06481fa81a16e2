// A database control file image as a backup piece holds it, and the same
// bytes as a detached control file given by path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_dbfile.h"
#include "fuzz_target.h"

ZT_FUZZ_TARGET(ctl_image) {
    int fd = memfd_create("ctl_image", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    ctl_db_t* db = ctl_db_alloc(3, "FUZZ", "", "");
    if (db != nullptr) {
        ctl_db_image_load(static_cast<os_file_t>(fd), 0, size, db);
        ctl_db_free(db);
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char text[CTL_PATH_BUF];
    ctl_db_sysinfo_t si;
    ctl_db_file_sysinfo_read(path, &si);
    u32 n = ctl_db_file_file_count(path);
    ctl_db_file_nth_path(n > 0 ? n - 1 : 0, path, text);
    close(fd);
    return 0;
}
