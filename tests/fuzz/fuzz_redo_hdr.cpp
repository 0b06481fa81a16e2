// A redo log file header from outside, as the first redo log file of a
// database: the offline reads of the backup and the restore (consistency,
// checkpoint address, restored address), the archive-copy check, and the
// restore's rewrites of the header (until time, restored state with and
// without archive paths). The seeds are headers of a sample server's redo
// log files and of logs a restore rewrote.
#include <cstdio>
#include <cstring>

#include "ctl/ctl_catalog.h"
#include "fuzz_target.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"

namespace {

const char kRedo[] = "first.log";
constexpr u16 DB_ID = 5;

bool file_write(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

ZT_FUZZ_TARGET(redo_hdr) {
    if (size > 65536 || !file_write(kRedo, data, size)) return 0;
    zt_fuzz_catalogue_ready();
    rlog3_page_size_set(512);
    ctl_db_t* db = ctl_db_alloc(DB_ID, "FUZZ", "a.ctl", "b.ctl");
    ctl_group_t* g = db != nullptr ? ctl_group_alloc(CTL_GROUP_RLOG, "RLOG") : nullptr;
    if (g != nullptr) util_list_add_last(&db->groups, g);
    ctl_file_t* f = g != nullptr ? ctl_file_alloc(0, kRedo) : nullptr;
    if (f == nullptr) {
        ctl_db_free(db);
        return 0;
    }
    util_list_add_last(&g->files, f);
    util_list_add_last(&ctl_catalogue, db);

    rlog3_db_consistent(DB_ID);
    rlog3_ckpt_lsn_read(DB_ID);
    u32 magic = 0;
    if (size >= 16) memcpy(&magic, data + 12, 4);
    rlog3_arch_file_check(kRedo, magic);
    u8 page[RLOG3_HDR_SIZE];
    char path[RLOG3_PATH_ARG_SLOT];
    if (rlog3_hdr_read(kRedo, page)) {
        for (u32 i = 0; i < RLOG3_HDR_PATH_SLOTS; i++) rlog3_hdr_path_get(page, i, path);
    }

    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    lsn_t restored = rlog3_restored_lsn_read(&tx, "FUZZ");
    dtm_packed_t until = rlog3_until_time_none();
    rlog3_until_time_write(&tx, "fuzz", &until);
    char paths[2][RLOG3_PATH_ARG_SLOT] = {"arch/one", "arch/two"};
    // With paths the header keeps what it held; without, it is rebuilt.
    if (rlog3_hdr_restore_write(RLOG3_STATE_RESTORED_ARCH, kRedo, restored, 2, paths)) {
        if (!rlog3_hdr_read(kRedo, page) || !rlog3_hdr_check(page) ||
            rlog3_hdr_state_get(page) != RLOG3_STATE_RESTORED_ARCH || rlog3_hdr_path_count_get(page) != 2)
            __builtin_trap();
    }
    ctl_tx_commit(&tx);
    // Without paths the log restarts at the restored address.
    if (rlog3_hdr_restore_write(RLOG3_STATE_RESTORED, kRedo, restored, 0, nullptr) &&
        (rlog3_db_consistent(DB_ID) || rlog3_ckpt_lsn_read(DB_ID) != restored))
        __builtin_trap();

    util_list_remove(&ctl_catalogue, db);
    ctl_db_free(db);
    remove(kRedo);
    return 0;
}
