// A database control file pair from outside: the pair check, the load of the
// first copy into a catalogue record (page 0, then one page per group and per
// file, the key unsealed under the system key) and, when it loaded, the
// rewrite of both copies and a second load, which must give the same groups
// and files. The input is the first copy; the second is missing, so the pair
// check repairs it from the first when that one is complete. The seeds are
// control files of a sample server's databases.
#include <cstdio>
#include <cstring>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_sys.h"
#include "fuzz_target.h"

namespace {

const char kCopy1[] = "db_1.ctl";
const char kCopy2[] = "db_2.ctl";

bool file_write(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

u32 file_count(const ctl_db_t* db) {
    u32 n = 0;
    for (const ctl_group_t* g = db->groups.first; g != nullptr; g = g->next) n += g->files.count;
    return n;
}

}  // namespace

ZT_FUZZ_TARGET(ctl_db) {
    remove(kCopy2);
    if (!file_write(kCopy1, data, size)) return 0;
    ctl_db_t* db = ctl_db_alloc(3, "FUZZ", kCopy1, kCopy2);
    if (db == nullptr) return 0;
    if (ctl_file_pair_check(kCopy1, kCopy2) && ctl_db_file_load(db)) {
        u32 groups = db->groups.count, files = file_count(db);
        u8 key[CTL_KEY_LEN];
        memcpy(key, db->key, sizeof key);
        if (ctl_db_files_write(db)) {
            if (!ctl_db_file_load(db) || db->groups.count != groups || file_count(db) != files ||
                memcmp(key, db->key, sizeof key) != 0)
                __builtin_trap();
        }
    }
    ctl_db_free(db);
    remove(kCopy1);
    remove(kCopy2);
    return 0;
}
