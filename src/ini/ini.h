// Server INI parameters: one process-wide value per key, read once at start.
#pragma once

#include "os/os_types.h"

// Room of a path parameter: 256 characters and the terminating zero.
inline constexpr u32 INI_PATH_BUF = 257;
// Longest value a path key accepts.
inline constexpr u32 INI_PATH_MAX = 256;
// Lines are read in pieces of at most this many characters.
inline constexpr u32 INI_LINE_MAX = 200;

// The server parameters. Every numeric field is named after its key.
struct ini_params_t {
    u32 memory_pool;
    u32 buffer;
    u32 max_buffer;
    u32 files_opened;
    u32 files_hash_size;
    u32 wait_array_size;
    u32 worker_threads;
    u32 sess_hash_size;
    u32 max_sessions;
    u32 table_hash_size;
    u32 user_hash_size;
    u32 view_hash_size;
    u32 db_hash_size;
    u32 index_hash_size;
    u32 log_recv_buf_size;
    u32 log_buf_pool_size;
    u32 log_buf_size;
    u32 log_redo_thread_num;
    u32 log_rrec_redo_lst_len;
    u32 stmt_hash_size;
    u32 proc_hash_size;
    u32 role_hash_size;
    u32 priv_hash_size;
    char ctl_path1[INI_PATH_BUF];
    char ctl_path2[INI_PATH_BUF];
    u32 isolation_level;
    u32 temp_dbs;
    char temp_path[INI_PATH_BUF];
    u32 checkpnt_commit;
    u32 read_ahead;
    u32 io_thr_groups;
    u32 buf_algorithm;
    u32 spin_time;
    u32 io_buffering;
    u32 pre_get;
    u32 iso_ignore;
    u32 ctl_n_for_tmp;
    u32 ctl_n_for_roll;
    u32 ctl_n_for_btr_root;
    u32 idle_thread;
    u32 linux_aio;
    u32 identifier;
    u32 io_thread_num;
    u32 io_queue_size;
    u16 pwd_policy;
    u16 port_num;
    u16 agent_port_num;
    u32 ddl_auto_commit;
    u32 chkpnt_interval;
    u32 chkpnt_type;
    u32 chkpnt_flush;
    u32 bak_policy;
    u32 func_err_process;
    u32 ignore_mutating_check;
    u32 priv_revoke_cascade;
    u32 non_varchar2_len;
    u32 temp_size;
    u32 backslash_escape;
    u32 func_null_check;
    u32 rowid_column_flag;
    u32 pk_with_cluster;
    u32 result_set_count;
    u32 sp_rebuild;
    u32 dyn_ddl_permit;
    u32 opt_flag;
    u32 work_thrd_stack_size;
    u32 expr_n_level;
    u32 snet_check_time;
    u32 blob_in_tmp;
    u32 object_num_limit;
    u32 total_num_object_limit;
    u32 mem_check_level;
    u32 file_trace;
    u32 str_like_ignore_match_end_space;
    u16 enable_encrypt;
    u32 enable_group_by_extend;
    u16 blob_log_opt_type;
    u32 enable_audit;
    u32 enable_obj_reuse;
    u32 policy_option;
    u32 enable_fast_build_index;
    u32 sort_buf_size;
    u32 group_by_hash_size;
    u32 enable_grace_hash;
    u32 enable_stmt_replace;
    u32 use_pln_pool;
    u32 max_rs_cache_num;
    u32 max_rs_cache_num_per_pln;
    u32 direct_io;
    u32 result_set_limit;
    u32 result_set_for_query;
    u32 dbuf_mode;
    u32 ebuf_size;
    u32 chk_d_interval;
    u32 d_count;
    u32 dbuf_page_d_interval;
    u32 dbuf_upd_rate;
    u32 dbuf_chk_a_interval;
    u32 dbuf_a_count;
    u32 dbuf_hrate_weight;
    u32 dbuf_pfrate_weight;
    u32 dbuf_uprate_weight;
    u32 dbuf_rsvd_free_space;

    // Set by no key.
    u32 log_file_max_mb;
    u32 arch_count;
};

extern ini_params_t ini_params;
// The second copies of WORK_THRD_STACK_SIZE and BLOB_IN_TMP, written together
// with the first; they keep their values across a second reading.
extern u32 ini_work_thrd_stack_size2;
extern u32 ini_blob_in_tmp2;

int ini_load(const char* path);
int ini_file_parse(const char* path);
void ini_defaults_set();
// Applies every usable line of an INI text over the current parameters. A
// line that holds a zero byte is not usable.
void ini_text_apply(const char* text, u32 size);

// Reads one line of text[0, size) from start: skips leading blanks, then
// copies into line (room for n characters and a zero) up to a line end or n
// characters. 1 when it stopped at a line end or the end of the data, 0 when
// it stopped at n characters; *next is where the following line starts.
int ini_line_read(const char* text, u32 size, u32 start, char* line, u32 n, u32* next);
// Splits "KEY = value ; comment"; key and value need room for the line. 1 when
// the line has a key and something after the "=".
int ini_line_split(const char* line, char* key, char* value);
// Length of the line end at p (remaining bytes from p): 1 for LF, 2 for CR LF,
// 1 for a lone CR, else 0.
u32 ini_line_end_len(const char* p, u32 remaining);
int ini_is_blank(char c);
// The value as the C library's atoi reads it, as a 32-bit bit pattern; 0 when
// it does not fit 32 bits (above 4294967295 or below -2147483648).
int ini_value_parse(const char* value, u32* out);

u32 ini_memory_pool_get();
u32 ini_buffer_get();
u32 ini_files_opened_get();
u32 ini_wait_array_size_get();
u32 ini_worker_threads_get();
u32 ini_table_hash_size_get();
u32 ini_view_hash_size_get();
u32 ini_user_hash_size_get();
u32 ini_db_hash_size_get();
u32 ini_index_hash_size_get();
u32 ini_log_recv_buf_size_get();
u32 ini_log_buf_pool_size_get();
u32 ini_log_buf_size_get();
u32 ini_log_rrec_redo_lst_len_get();
u32 ini_log_file_max_mb_get();
u32 ini_proc_hash_size_get();
u32 ini_role_hash_size_get();
u32 ini_temp_dbs_get();
const char* ini_temp_path_get();
u32 ini_sess_hash_size_get();
u32 ini_chkpnt_type_get();
u32 ini_chkpnt_flush_get();
u32 ini_bak_policy_get();
u32 ini_page_half_limit_get();
