/*
 * Holds the server's configuration parameters in the global ini_params and loads them from a text
 * file of KEY=VALUE lines. A table of keys gives each parameter's byte offset, width, default and
 * the test a value must pass. ini_file_parse first resets the defaults, except keys marked keep.
 * It then reads the whole file and splits it into lines, keys and values, and applies each
 * recognised key through its test. A value that fails its test leaves the field as it was. The
 * getters read ini_params directly, so they reflect static initialization or the last load.
 */
#include "ini/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "util/util_globals.h"
#include "util/util_path.h"

namespace {

// How a key tests its value before storing it.
enum ini_test_t : u8 {
    T_RANGE,       // lo..hi
    T_MIN,         // lo or more
    T_ANY,         // every value
    T_NONZERO,     // every value but 0
    T_ZERO_OR_MIN, // 0, or lo or more
    T_MAX_BUFFER,  // above the current BUFFER
    T_LOG_BUF,     // 1..32768; a value that is not a power of two becomes 512
    T_ALWAYS_ONE,  // lo..hi, but 1 is stored
    T_PATH,        // a text of at most INI_PATH_MAX characters
};

// W32 fields take 4 bytes, W16 fields 2 bytes, and WPATH fields a text buffer of INI_PATH_BUF
// bytes.
enum ini_width_t : u8 { W32, W16, WPATH };

// One configurable parameter, located by its byte offset in ini_params_t. lo and hi are read only
// by the tests that use them: T_MIN and T_ZERO_OR_MIN read only lo.
struct ini_key_t {
    const char* name;
    size_t offset;
    ini_width_t width;
    ini_test_t test;
    u32 def;
    u32 lo;
    u32 hi;
    bool keep;     // default given once per process, not by ini_defaults_set
    u32* second;   // a second word written with the first
};

// Shorthands for the common table rows. Keys with another test, keep or a second word are written
// out in full.
#define F(field) offsetof(ini_params_t, field)
#define R(key, field, def, lo, hi) {key, F(field), W32, T_RANGE, def, lo, hi, false, nullptr}
#define R16(key, field, def, lo, hi) {key, F(field), W16, T_RANGE, def, lo, hi, false, nullptr}
#define MIN(key, field, def, lo) {key, F(field), W32, T_MIN, def, lo, 0, false, nullptr}
#define ANY(key, field, def) {key, F(field), W32, T_ANY, def, 0, 0, false, nullptr}
#define NZ(key, field, def) {key, F(field), W32, T_NONZERO, def, 0, 0, false, nullptr}
#define PATH(key, field) {key, F(field), WPATH, T_PATH, 0, 0, 0, false, nullptr}

// In the order the keys are tested.
const ini_key_t ini_keys[] = {
    R("MEMORY_POOL", memory_pool, 30, 5, 10000),
    R("BUFFER", buffer, 20000, 2000, 16777216),
    {"MAX_BUFFER", F(max_buffer), W32, T_MAX_BUFFER, 160000, 0, 0, false, nullptr},
    R("FILES_OPENED", files_opened, 60, 60, 100),
    R("FILES_HASH_SIZE", files_hash_size, 100, 10, 100),
    R("WAIT_ARRAY_SIZE", wait_array_size, 114, 5, 10240),
    R("WORKER_THREADS", worker_threads, 4, 1, 1000),
    R("SESS_HASH_SIZE", sess_hash_size, 100, 1, 5000),
    R("MAX_SESSIONS", max_sessions, 100, 1, 102400),
    R("TABLE_HASH_SIZE", table_hash_size, 1000, 10, 5000),
    R("USER_HASH_SIZE", user_hash_size, 100, 5, 5000),
    R("VIEW_HASH_SIZE", view_hash_size, 1000, 10, 5000),
    R("DB_HASH_SIZE", db_hash_size, 100, 10, 5000),
    R("INDEX_HASH_SIZE", index_hash_size, 1000, 10, 5000),
    R("LOG_RECV_BUF_SIZE", log_recv_buf_size, 16, 1, 4096),
    R("LOG_BUF_POOL_SIZE", log_buf_pool_size, 64, 4, 1024),
    {"LOG_BUF_SIZE", F(log_buf_size), W32, T_LOG_BUF, 512, 1, 32768, false, nullptr},
    {"LOG_REDO_THREAD_NUM", F(log_redo_thread_num), W32, T_ALWAYS_ONE, 1, 1, 128, false, nullptr},
    R("LOG_RREC_REDO_LST_LEN", log_rrec_redo_lst_len, 100, 50, 5000),
    R("STMT_HASH_SIZE", stmt_hash_size, 100, 10, 5000),
    R("PROC_HASH_SIZE", proc_hash_size, 1000, 10, 5000),
    R("ROLE_HASH_SIZE", role_hash_size, 100, 10, 5000),
    R("PRIV_HASH_SIZE", priv_hash_size, 1000, 10, 5000),
    PATH("CTL_PATH1", ctl_path1),
    PATH("CTL_PATH2", ctl_path2),
    R("ISOLATION_LEVEL", isolation_level, 1, 0, 3),
    R("TEMP_DBS", temp_dbs, 1, 1, 20),
    PATH("TEMP_PATH", temp_path),
    R("CHECKPNT_COMMIT", checkpnt_commit, 1, 0, 1),
    R("READ_AHEAD", read_ahead, 0, 0, 1),
    R("IO_THR_GROUPS", io_thr_groups, 2, 1, 100),
    {"BUF_ALGORITHM", F(buf_algorithm), W32, T_RANGE, 0, 0, 1, true, nullptr},
    R("SPIN_TIME", spin_time, 4000, 0, 4000),
    R("IO_BUFFERING", io_buffering, 0, 0, 1),
    R("PRE_GET", pre_get, 1, 0, 1),
    R("ISO_IGNORE", iso_ignore, 0, 0, 1),
    ANY("CTL_N_FOR_TMP", ctl_n_for_tmp, 0),
    ANY("CTL_N_FOR_ROLL", ctl_n_for_roll, 0),
    ANY("CTL_N_FOR_BTR_ROOT", ctl_n_for_btr_root, 0),
    R("IDLE_THREAD", idle_thread, 0, 0, 1),
    R("LINUX_AIO", linux_aio, 0, 0, 1),
    R("IDENTIFIER", identifier, 0, 0, 2),
    R("IO_THREAD_NUM", io_thread_num, 5, 0, 300),
    R("IO_QUEUE_SIZE", io_queue_size, 1000, 64, 800000),
    R16("PWD_POLICY", pwd_policy, 2, 0, 31),
    R16("PORT_NUM", port_num, 12345, 1025, 65535),
    R16("AGENT_PORT_NUM", agent_port_num, 12346, 1025, 65535),
    R("DDL_AUTO_COMMIT", ddl_auto_commit, 1, 0, 1),
    ANY("CHKPNT_INTERVAL", chkpnt_interval, 300),
    R("CHKPNT_TYPE", chkpnt_type, 0, 0, 1),
    R("CHKPNT_FLUSH", chkpnt_flush, 5, 1, 100),
    R("BAK_POLICY", bak_policy, 0, 0, 1),
    R("FUNC_ERR_PROCESS", func_err_process, 0, 0, 5),
    R("IGNORE_MUTATING_CHECK", ignore_mutating_check, 0, 0, 1),
    R("PRIV_REVOKE_CASCADE", priv_revoke_cascade, 1, 0, 1),
    R("NON_VARCHAR2_LEN", non_varchar2_len, 500, 8, 8188),
    R("TEMP_SIZE", temp_size, 0, 0, 1048576),
    R("BACKSLASH_ESCAPE", backslash_escape, 0, 0, 1),
    R("FUNC_NULL_CHECK", func_null_check, 0, 0, 1),
    R("ROWID_COLUMN_FLAG", rowid_column_flag, 1, 0, 1),
    R("PK_WITH_CLUSTER", pk_with_cluster, 1, 0, 1),
    R("RESULT_SET_COUNT", result_set_count, 128, 1, 1000),
    R("SP_REBUILD", sp_rebuild, 0, 0, 1),
    R("DYN_DDL_PERMIT", dyn_ddl_permit, 0, 0, 1),
    R("OPT_FLAG", opt_flag, 0, 0, 1),
    {"WORK_THRD_STACK_SIZE", F(work_thrd_stack_size), W32, T_RANGE, 1024, 64, 4096, false,
     &ini_work_thrd_stack_size2},
    MIN("EXPR_N_LEVEL", expr_n_level, 2000, 20),
    {"SNET_CHECK_TIME", F(snet_check_time), W32, T_ZERO_OR_MIN, 0, 60, 0, false, nullptr},
    {"BLOB_IN_TMP", F(blob_in_tmp), W32, T_RANGE, 0, 0, 1, false, &ini_blob_in_tmp2},
    MIN("OBJECT_NUM_LIMIT", object_num_limit, 10000, 10001),
    MIN("TOTAL_NUM_OBJECT_LIMIT", total_num_object_limit, 48000, 48001),
    R("MEM_CHECK_LEVEL", mem_check_level, 1, 1, 5),
    R("FILE_TRACE", file_trace, 0, 0, 1),
    R("STR_LIKE_IGNORE_MATCH_END_SPACE", str_like_ignore_match_end_space, 1, 0, 1),
    R16("ENABLE_ENCRYPT", enable_encrypt, 0, 0, 1),
    R("ENABLE_GROUP_BY_EXTEND", enable_group_by_extend, 1, 0, 1),
    R16("BLOB_LOG_OPT_TYPE", blob_log_opt_type, 0, 0, 3),
    R("ENABLE_AUDIT", enable_audit, 0, 0, 1),
    R("ENABLE_OBJ_REUSE", enable_obj_reuse, 0, 0, 1),
    R("POLICY_OPTION", policy_option, 0, 0, 1),
    R("ENABLE_FAST_BUILD_INDEX", enable_fast_build_index, 1, 0, 2),
    MIN("SORT_BUF_SIZE", sort_buf_size, 5000, 1000),
    MIN("GROUP_BY_HASH_SIZE", group_by_hash_size, 200, 10),
    R("ENABLE_GRACE_HASH", enable_grace_hash, 0, 0, 1),
    {"ENABLE_STMT_REPLACE", F(enable_stmt_replace), W32, T_RANGE, 0, 0, 1, true, nullptr},
    {"USE_PLN_POOL", F(use_pln_pool), W32, T_RANGE, 1, 0, 2, true, nullptr},
    R("MAX_RS_CACHE_NUM", max_rs_cache_num, 100, 0, 1000),
    R("MAX_RS_CACHE_NUM_PER_PLN", max_rs_cache_num_per_pln, 10, 0, 1000),
    R("DIRECT_IO", direct_io, 0, 0, 1),
    ANY("RESULT_SET_LIMIT", result_set_limit, 10000),
    R("RESULT_SET_FOR_QUERY", result_set_for_query, 0, 0, 1),
    R("DBUF_MODE", dbuf_mode, 2, 0, 2),
    R("EBUF_SIZE", ebuf_size, 2000, 100, 100000),
    NZ("CHK_D_INTERVAL", chk_d_interval, 10),
    NZ("D_COUNT", d_count, 100),
    ANY("DBUF_PAGE_D_INTERVAL", dbuf_page_d_interval, 10),
    ANY("DBUF_UPD_RATE", dbuf_upd_rate, 50),
    NZ("DBUF_CHK_A_INTERVAL", dbuf_chk_a_interval, 100),
    ANY("DBUF_A_COUNT", dbuf_a_count, 100),
    ANY("DBUF_HRATE_WEIGHT", dbuf_hrate_weight, 100),
    ANY("DBUF_PFRATE_WEIGHT", dbuf_pfrate_weight, 1),
    ANY("DBUF_UPRATE_WEIGHT", dbuf_uprate_weight, 1),
    R("DBUF_RSVD_FREE_SPACE", dbuf_rsvd_free_space, 50, 1, 1000),
};

#undef F
#undef R
#undef R16
#undef MIN
#undef ANY
#undef NZ
#undef PATH

// Written after the table defaults, so temp_path ends up with this text, not the empty text PATH
// gives.
constexpr char INI_TEMP_PATH_DEFAULT[] = "ztdata";
// No key in the table names this field, so only the defaults set it.
constexpr u32 INI_LOG_FILE_MAX_MB_DEFAULT = 2048;
// What a LOG_BUF_SIZE value that is within range but not a power of two is replaced with.
constexpr u32 INI_LOG_BUF_SIZE_FALLBACK = 512;

// Byte address of the key's field. Callers use memcpy through it, so no alignment of the field is
// assumed.
u8* field_of(ini_params_t* p, const ini_key_t& k) { return reinterpret_cast<u8*>(p) + k.offset; }

// W16 keeps only the low 16 bits; range tests hold every R16 key to at most 65535. The second
// word, when present, gets the full value.
void store_number(ini_params_t* p, const ini_key_t& k, u32 v) {
    u8* f = field_of(p, k);
    if (k.width == W16) {
        u16 w = static_cast<u16>(v);
        memcpy(f, &w, sizeof w);
    } else {
        memcpy(f, &v, sizeof v);
    }
    if (k.second != nullptr) *k.second = v;
}

// The whole buffer is zeroed before copying, so the text is terminated and leaves nothing from a
// longer earlier path. The caller must hold the length to INI_PATH_MAX or less.
void store_path(ini_params_t* p, const ini_key_t& k, const char* text) {
    char* f = reinterpret_cast<char*>(field_of(p, k));
    memset(f, 0, INI_PATH_BUF);
    memcpy(f, text, strlen(text));
    util_path_drop_trailing_sep(f);
}

// With all false, keep keys retain their current value, including one loaded from an earlier file.
// Defaults are never copied into second words: those globals carry their own matching initial
// values, 1024 and 0.
void defaults_into(ini_params_t* p, bool all) {
    for (const ini_key_t& k : ini_keys) {
        if (k.keep && !all) continue;
        if (k.width == WPATH) {
            store_path(p, k, "");
        } else {
            u8* f = field_of(p, k);
            if (k.width == W16) {
                u16 w = static_cast<u16>(k.def);
                memcpy(f, &w, sizeof w);
            } else {
                memcpy(f, &k.def, sizeof k.def);
            }
        }
    }
    // Runs after the table loop and overrides the empty default the TEMP_PATH row just wrote.
    memset(p->temp_path, 0, INI_PATH_BUF);
    memcpy(p->temp_path, INI_TEMP_PATH_DEFAULT, sizeof INI_TEMP_PATH_DEFAULT);
    p->log_file_max_mb = INI_LOG_FILE_MAX_MB_DEFAULT;
    // arch_count is not in the table and is reset here on every defaults pass.
    p->arch_count = 0;
}

// Used to initialize the global during static initialization. It sets keep keys too, which is how
// they get their once-per-process default.
ini_params_t ini_initial() {
    ini_params_t p{};
    defaults_into(&p, true);
    return p;
}

// 0 is excluded, since 0 & (0 - 1) is also 0.
bool is_power_of_two(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

// Applies one key's test; true when the value (possibly adjusted) is stored.
bool apply(const ini_key_t& k, const char* text, u32 v) {
    switch (k.test) {
        case T_RANGE:
            if (v < k.lo || v > k.hi) return false;
            break;
        case T_MIN:
            if (v < k.lo) return false;
            break;
        case T_ANY:
            break;
        case T_NONZERO:
            if (v == 0) return false;
            break;
        case T_ZERO_OR_MIN:
            if (v != 0 && v < k.lo) return false;
            break;
        case T_MAX_BUFFER:
            if (v <= ini_params.buffer) return false;
            break;
        case T_LOG_BUF:
            if (v < k.lo || v > k.hi) return false;
            if (!is_power_of_two(v)) v = INI_LOG_BUF_SIZE_FALLBACK;
            break;
        case T_ALWAYS_ONE:
            if (v < k.lo || v > k.hi) return false;
            v = 1;
            break;
        case T_PATH:
            if (strlen(text) > INI_PATH_MAX) return false;
            store_path(&ini_params, k, text);
            return true;
    }
    store_number(&ini_params, k, v);
    return true;
}

// The first row whose name matches, ignoring case, decides. Unknown names are dropped. Numeric
// keys need a value that parses. Path keys take the raw text.
void apply_line(const char* key, const char* value) {
    u32 v = 0;
    int number_ok = ini_value_parse(value, &v);
    for (const ini_key_t& k : ini_keys) {
        if (util_stricmp(key, k.name) != 0) continue;
        if (k.test == T_PATH || number_ok) apply(k, value, v);
        return;
    }
}

// Reads a whole regular file; false when it cannot be opened or read.
bool read_whole(const char* path, std::vector<char>* out) {
    // O_NONBLOCK keeps opening a FIFO or device from blocking before the regular-file check
    // rejects it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The size comes from fstat. The loop handles short reads, and an early end of file keeps just
    // the bytes read.
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = read(fd, out->data() + done, out->size() - done);
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    out->resize(done);
    close(fd);
    return true;
}

}  // namespace

// Filled with all defaults before any load.
ini_params_t ini_params = ini_initial();
// Second words kept in step with WORK_THRD_STACK_SIZE and BLOB_IN_TMP whenever those keys store a
// value.
u32 ini_work_thrd_stack_size2 = 1024;
u32 ini_blob_in_tmp2 = 0;

// Called at the start of every ini_file_parse.
void ini_defaults_set() { defaults_into(&ini_params, false); }

// Only space and tab count as blanks here. ini_value_parse also skips other whitespace.
int ini_is_blank(char c) { return c == ' ' || c == '\t'; }

// "\r\n" is 2, a lone '\r' or '\n' is 1, and any other character, a null p or no bytes left is 0.
u32 ini_line_end_len(const char* p, u32 remaining) {
    if (p == nullptr || remaining == 0) return 0;
    if (p[0] == '\n') return 1;
    if (p[0] == '\r') return (remaining > 1 && p[1] == '\n') ? 2 : 1;
    return 0;
}

// Skips leading blanks, then copies until a line end, which is consumed, or until n characters are
// copied. line needs n + 1 bytes. Returns 0 only when stopped by n, with next at the uncopied
// rest. For "  A=1\r\nB" from 0, line is "A=1" and next is 7.
int ini_line_read(const char* text, u32 size, u32 start, char* line, u32 n, u32* next) {
    u32 p = start;
    u32 skipped = 0;
    while (p < size && skipped + 1 < n && ini_is_blank(text[p])) {
        p++;
        skipped++;
    }
    u32 copied = 0;
    int at_end = 1;
    while (p < size) {
        u32 end = ini_line_end_len(text + p, size - p);
        if (end != 0) {
            p += end;
            break;
        }
        if (copied == n) {
            at_end = 0;
            break;
        }
        line[copied++] = text[p++];
    }
    line[copied] = '\0';
    *next = p;
    return at_end;
}

// The key is the text before the first '=' less trailing blanks. The value skips leading blanks
// and stops at the first ';' or '#', less trailing blanks. "PORT_NUM = 5236 ; x" gives "PORT_NUM"
// and "5236". key and value each need room for the whole line.
int ini_line_split(const char* line, char* key, char* value) {
    const char* eq = strchr(line, '=');
    if (eq == nullptr) return 0;
    size_t kl = static_cast<size_t>(eq - line);
    while (kl > 0 && ini_is_blank(line[kl - 1])) kl--;
    memcpy(key, line, kl);
    key[kl] = '\0';
    const char* v = eq + 1;
    while (ini_is_blank(*v)) v++;
    if (kl == 0 || *v == '\0') return 0;
    size_t vl = strcspn(v, ";#");
    while (vl > 0 && ini_is_blank(v[vl - 1])) vl--;
    memcpy(value, v, vl);
    value[vl] = '\0';
    return 1;
}

// Skips leading whitespace and takes an optional sign, then the digits. Reading stops at the first
// non-digit. A negative value is returned as its two's complement, so "-1" gives 4294967295.
int ini_value_parse(const char* value, u32* out) {
    const char* s = value;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // Saturates well above the u32 range so that an overlong number is refused
    // rather than wrapped.
    u64 magnitude = 0;
    // Digits stop counting once the magnitude exceeds 0xFFFFFFFF. It then stays below about
    // 4.3e10, far from u64 overflow.
    for (; *s >= '0' && *s <= '9'; s++) {
        if (magnitude <= 0xFFFFFFFFull) magnitude = magnitude * 10 + static_cast<u64>(*s - '0');
    }
    // "-2147483648" is accepted, while "-2147483649" and "4294967296" are refused.
    if (negative ? magnitude > 0x80000000ull : magnitude > 0xFFFFFFFFull) return 0;
    u32 m = static_cast<u32>(magnitude);
    *out = negative ? 0u - m : m;
    return 1;
}

// Each line is allowed the whole rest of the text, so ini_line_read always reaches its line end.
void ini_text_apply(const char* text, u32 size) {
    // Room for the longest possible line, so that no line is ever cut.
    std::vector<char> line(size + 1), key(size + 1), value(size + 1);
    u32 p = 0;
    while (p < size) {
        u32 next = size;
        ini_line_read(text, size, p, line.data(), size - p, &next);
        // A line that holds a zero byte would be read only up to it: it is
        // passed over whole, never taken cut.
        const bool has_nul = memchr(text + p, '\0', next - p) != nullptr;
        p = next;
        if (has_nul) continue;
        // Only a ';' or '#' as the first non-blank character makes the line a comment. Elsewhere
        // they end the value.
        if (line[0] == '\0' || line[0] == ';' || line[0] == '#') continue;
        if (!ini_line_split(line.data(), key.data(), value.data())) continue;
        apply_line(key.data(), value.data());
    }
}

// Defaults are reset before the read, so a failed read still leaves the non-keep parameters at
// their defaults. Files larger than a u32 can count are refused.
int ini_file_parse(const char* path) {
    ini_defaults_set();
    std::vector<char> data;
    if (path == nullptr || !read_whole(path, &data) || data.size() > 0xFFFFFFFFu) return -1;
    ini_text_apply(data.data(), static_cast<u32>(data.size()));
    return 0;
}

// Any non-zero result is reported as -1.
int ini_load(const char* path) { return ini_file_parse(path) == 0 ? 0 : -1; }

// Plain reads of the global, with no locking, valid once static initialization has run.
u32 ini_memory_pool_get() { return ini_params.memory_pool; }
u32 ini_buffer_get() { return ini_params.buffer; }
u32 ini_files_opened_get() { return ini_params.files_opened; }
u32 ini_wait_array_size_get() { return ini_params.wait_array_size; }
u32 ini_worker_threads_get() { return ini_params.worker_threads; }
u32 ini_table_hash_size_get() { return ini_params.table_hash_size; }
u32 ini_view_hash_size_get() { return ini_params.view_hash_size; }
u32 ini_user_hash_size_get() { return ini_params.user_hash_size; }
u32 ini_db_hash_size_get() { return ini_params.db_hash_size; }
u32 ini_index_hash_size_get() { return ini_params.index_hash_size; }
u32 ini_log_recv_buf_size_get() { return ini_params.log_recv_buf_size; }
u32 ini_log_buf_pool_size_get() { return ini_params.log_buf_pool_size; }
u32 ini_log_buf_size_get() { return ini_params.log_buf_size; }
u32 ini_log_rrec_redo_lst_len_get() { return ini_params.log_rrec_redo_lst_len; }
u32 ini_log_file_max_mb_get() { return ini_params.log_file_max_mb; }
u32 ini_proc_hash_size_get() { return ini_params.proc_hash_size; }
u32 ini_role_hash_size_get() { return ini_params.role_hash_size; }
u32 ini_temp_dbs_get() { return ini_params.temp_dbs; }
const char* ini_temp_path_get() { return ini_params.temp_path; }
u32 ini_sess_hash_size_get() { return ini_params.sess_hash_size; }
u32 ini_chkpnt_type_get() { return ini_params.chkpnt_type; }
u32 ini_chkpnt_flush_get() { return ini_params.chkpnt_flush; }
u32 ini_bak_policy_get() { return ini_params.bak_policy; }

// Subtracts 220 from the page size, halves it and rounds down to a multiple of 100. 8192 gives
// 7972 / 2 = 3986, then 3900. A page of 220 bytes or less gives 0.
u32 ini_page_half_limit_get() {
    u32 half = (g_page_size > 220 ? g_page_size - 220 : 0) / 2;
    return half / 100 * 100;
}
