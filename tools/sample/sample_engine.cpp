// The storage engine under the sample: started over a made server as a
// server's own start does it, or over a server being made; and the record
// pages the sample writes through it.
#include <cstdio>

#include "ctl/ctl_catalog.h"
#include "dta/fil.h"
#include "dta/fspace.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "os/os_aio.h"
#include "sample_int.h"
#include "util/util_globals.h"
#include "util/util_latch.h"

std::vector<sample_space_event_t>* sample_space_events = nullptr;

namespace {

constexpr u32 WAIT_CELLS = 1000;
constexpr u32 MIN_FRAMES = 40;
// The pool the sample works with. Debug builds check the whole pool at every
// page get, so there it stays small enough to keep the tests quick.
#ifdef NDEBUG
constexpr u64 POOL_BYTES = 64ull << 20;
#else
constexpr u64 POOL_BYTES = 2ull << 20;
#endif

// The wait array the engine's start made, when it made one.
warr_t* g_warr = nullptr;

}  // namespace

u32 sample_pool_frames() {
    u64 n = POOL_BYTES / g_page_size;
    return n < 2 * MIN_FRAMES ? 2 * MIN_FRAMES : static_cast<u32>(n);
}

int sample_engine_boot(u32 frames) {
    if (frames < MIN_FRAMES) return SAMPLE_ERR_ARG;
    // Latch and I/O waiters sleep in the process's wait array.
    if (warr_sys() == nullptr) g_warr = warr_create(WAIT_CELLS);
    if (!fil_sys_init(ini_params.files_opened)) {
        warr_free(g_warr);
        g_warr = nullptr;
        return SAMPLE_ERR_CATALOG;
    }
    if (buf3_pool_init(frames) != 0) {
        sample_engine_stop();
        return SAMPLE_ERR_MEMORY;
    }
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(0);
    return 0;
}

int sample_engine_db_register(const char* root, u32 i) {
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

int sample_engine_start(const char* root, u32 frames) {
    if (frames < MIN_FRAMES) return SAMPLE_ERR_ARG;
    int rc = sample_geometry_load(root);
    if (rc == 0) rc = sample_engine_boot(frames);
    if (rc != 0) return rc;
    u32 registered = 0;
    for (u32 i = 0; i < SAMPLE_MAX_DBS && rc == 0; i++) {
        rc = sample_engine_db_register(root, i);
        if (rc == SAMPLE_ERR_NO_DB) {
            rc = 0;
            break;
        }
        if (rc == 0) registered++;
    }
    if (rc == 0 && registered == 0) rc = SAMPLE_ERR_NO_DB;
    if (rc != 0) sample_engine_stop();
    return rc;
}

void sample_engine_stop() {
    buf3_pool_free();
    fil_sys_close();
    warr_free(g_warr);
    g_warr = nullptr;
}

void sample_engine_db_flush(u16 db_id) {
    buf3_db_pages_flush(db_id, 1);
    buf3_io_wait_all();
}

u32 sample_engine_pace_pages() {
    // As many pages as the I/O layer has slots, and no more than a quarter
    // of the pool: the oldest changed pages then go out at once, while the
    // next ones are made, and the end of the pool always holds written
    // pages to make the next ones in.
    const os_aio_sys_t* io = os_aio_sys();
    u32 slots = io != nullptr ? io->groups * OS_AIO_GROUP_SLOTS : OS_AIO_GROUP_SLOTS;
    u32 quarter = sample_pool_frames() / 4;
    return slots < quarter ? slots : quarter;
}

void sample_engine_pace(u16, u32* dirty) {
    u32 pace = sample_engine_pace_pages();
    if (++*dirty < pace) return;
    *dirty = 0;
    buf3_pool_mutex_enter();
    buf3_flush_batch(global_buf3_pool->lru.last, pace);
    buf3_pool_mutex_exit();
}

// ---------------------------------------------------------------------------
// Garbage pages

void sample_garbage_page_write(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u64 seed) {
    u8* frame = buf3_page_create(mtr, group_id, file_id, page_no);
    fspace_page_create(mtr, frame, group_id, file_id, page_no, SAMPLE_PAGE_TYPE_RECORDS);
    thread_local std::vector<u8> image;
    image.resize(g_page_size);
    sample_garbage_fill(image.data(), seed, 0);
    u32 end = g_page_size - PAGE_TRAILER_SIZE;
    minitx_write_bytes(mtr, frame + PAGE_HDR_SIZE, image.data() + PAGE_HDR_SIZE, end - PAGE_HDR_SIZE);
}

// ---------------------------------------------------------------------------
// One page as the engine's dump shows it

int sample_page_dump(const char* root, const char* db_name, u16 group_id, u16 file_id, u32 page_no, FILE* out,
                     FILE* in) {
    u16 db_id;
    if (!sample_db_id_of(db_name, &db_id)) return SAMPLE_ERR_NO_DB;
    int rc = sample_engine_start(root, MIN_FRAMES);
    if (rc != 0) return rc;
    if (fil_db_get(db_id) == nullptr) {
        sample_engine_stop();
        return SAMPLE_ERR_NO_DB;
    }
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    fspace_page_dump_to(&mtr, group_id, file_id, page_no, out, in);
    minitx_commit(&mtr);
    fflush(out);
    sample_engine_stop();
    return 0;
}
