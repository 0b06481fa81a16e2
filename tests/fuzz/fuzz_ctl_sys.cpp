// A system control file pair from outside: the pair check, the load of the
// first copy (its storage settings, the system key unsealed with the service
// key file beside it, one database record per database page) and, when it
// loaded, the rewrite of both copies and a second load.
//
// Input: a u32 length n, then n bytes of zt_service.prikey, then the bytes of
// zt01.ctl. Both copies and the key file stand in the current folder. The
// seeds are the files of a sample server.
#include <cstdio>
#include <cstring>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_sys.h"
#include "fuzz_target.h"
#include "os/os_mem.h"
#include "util/util_byte.h"

namespace {

bool file_write(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// Database 1 and the temporary databases are never written to the file.
u32 listed_count() {
    u32 n = 0;
    for (const ctl_db_t* db = ctl_catalogue.first; db != nullptr; db = db->next) n += ctl_db_is_ordinary(db->id);
    return n;
}

void catalogue_free() {
    util_list_free_all(&ctl_catalogue, ctl_db_free);
    os_mem_wipe(ctl_sys.key, sizeof ctl_sys.key);
}

}  // namespace

ZT_FUZZ_TARGET(ctl_sys) {
    if (size < 4) return 0;
    u32 key_len = le_read_u32(data);
    if (key_len > size - 4) return 0;
    const uint8_t* sys = data + 4 + key_len;
    size_t sys_len = size - 4 - key_len;
    snprintf(ctl_sys_path1, sizeof ctl_sys_path1, "%s", CTL_SYS_FILE1_NAME);
    snprintf(ctl_sys_path2, sizeof ctl_sys_path2, "%s", CTL_SYS_FILE2_NAME);
    snprintf(ctl_sys_key_path, sizeof ctl_sys_key_path, "%s", CTL_SERVICE_KEY_NAME);
    remove(ctl_sys_path2);
    if (!file_write(ctl_sys_key_path, data + 4, key_len) || !file_write(ctl_sys_path1, sys, sys_len)) return 0;

    zt_fuzz_catalogue_ready();
    if (ctl_file_pair_check_with(ctl_sys_path1, ctl_sys_path2, CTL_SERVICE_KEY_NAME) && ctl_sys_file_load(0)) {
        u32 loaded = listed_count();
        // What was read is written back the same way and reads again.
        if (ctl_sys_files_write()) {
            catalogue_free();
            if (!ctl_sys_file_load(0) || listed_count() != loaded) __builtin_trap();
        }
    }
    catalogue_free();
    remove(ctl_sys_path1);
    remove(ctl_sys_path2);
    remove(ctl_sys_key_path);
    return 0;
}
