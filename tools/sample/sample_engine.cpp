// The storage engine started over a made server, for the engine's tests and
// benchmarks: what a server's own start does before it serves pages.
#include <cstdio>

#include "ctl/ctl_catalog.h"
#include "dta/fil.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "sample_int.h"
#include "util/util_latch.h"

namespace {

constexpr u32 MAX_DBS = 16;
constexpr u32 WAIT_CELLS = 1000;

// The wait array the engine's start made, when it made one.
warr_t* g_warr = nullptr;
constexpr u32 MIN_FRAMES = 40;

// Registers one database's groups and files; 0 or SAMPLE_ERR_*.
int db_register(const char* root, u32 i) {
    char name[SAMPLE_NAME_BUF];
    sample_db_name(i, name);
    ctl_db_t* db = nullptr;
    int rc = sample_db_image(root, name, &db);
    if (rc != 0) return rc;
    u16 id = sample_db_id(i);
    rc = fil_db_create(name, id) != nullptr ? 0 : SAMPLE_ERR_CATALOG;
    for (ctl_group_t* g = db->groups.first; g != nullptr && rc == 0; g = g->next) {
        if (fil_group_create(id, g->name, g->id) == nullptr) rc = SAMPLE_ERR_CATALOG;
        for (ctl_file_t* f = g->files.first; f != nullptr && rc == 0; f = f->next)
            if (fil_file_create(id, g->id, f->path, f->id) == nullptr) rc = SAMPLE_ERR_CATALOG;
    }
    ctl_db_free(db);
    return rc;
}

}  // namespace

int sample_engine_start(const char* root, u32 frames) {
    if (frames < MIN_FRAMES) return SAMPLE_ERR_ARG;
    int rc = sample_geometry_load(root);
    if (rc != 0) return rc;
    // Latch and I/O waiters sleep in the process's wait array.
    if (warr_sys() == nullptr) g_warr = warr_create(WAIT_CELLS);
    if (!fil_sys_init(ini_params.files_opened)) {
        warr_free(g_warr);
        g_warr = nullptr;
        return SAMPLE_ERR_CATALOG;
    }
    u32 registered = 0;
    for (u32 i = 0; i < MAX_DBS && rc == 0; i++) {
        rc = db_register(root, i);
        if (rc == SAMPLE_ERR_NO_DB) {
            rc = 0;
            break;
        }
        if (rc == 0) registered++;
    }
    if (rc == 0 && registered == 0) rc = SAMPLE_ERR_NO_DB;
    if (rc == 0 && buf3_pool_init(frames) != 0) rc = SAMPLE_ERR_MEMORY;
    if (rc != 0) {
        sample_engine_stop();
        return rc;
    }
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(0);
    return 0;
}

void sample_engine_stop() {
    buf3_pool_free();
    fil_sys_close();
    warr_free(g_warr);
    g_warr = nullptr;
}
