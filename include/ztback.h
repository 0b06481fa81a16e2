/*
 * ztback: backup and restore of a database server's files.
 *
 * The flat C interface of libztback.so. Exported functions return 1 for
 * success and 0 for failure, or 0 for success and a negative code; the
 * dll_get_ getters and the counting functions return the value itself.
 * Texts are zero-terminated byte strings.
 */
#ifndef ZTBACK_H
#define ZTBACK_H

#include <stdint.h>

#ifndef ZT_EXPORT
#ifdef __cplusplus
#define ZT_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ZT_EXPORT extern __attribute__((visibility("default")))
#endif
#endif

/* Start and stop. dll_sys_init reads the server's INI file, loads the crypto
 * engine and the catalogue: 1 when the library is started, else 0. Call it
 * once, before anything else; dll_sys_destroy frees what it built, after
 * which only dll_sys_init may be called again. */
ZT_EXPORT int dll_sys_init(const char* ini_path);
ZT_EXPORT int dll_sys_destroy(void);

/* The storage settings of the server's system control file. */
ZT_EXPORT int dll_get_page_size(void);
ZT_EXPORT int dll_get_extent_size(void);
ZT_EXPORT int dll_get_case_sensitive_flag(void);
ZT_EXPORT int dll_get_unicode_flag(void);
ZT_EXPORT int dll_get_dec_int64_flag(void);
ZT_EXPORT int dll_get_db_version(void);
/* The library's version text into out (at least 28 bytes): 1, or 0 for a
 * null out. */
ZT_EXPORT int dll_get_global_version(char* out);

/* Databases. Names are compared without regard to letter case; folder
 * outputs take 257 bytes, names 129. */
ZT_EXPORT int dll_bak_dir_get(const char* db_name, char* out);
ZT_EXPORT int dll_arch_dir_get(const char* db_name, char* out);
/* Stores an existing folder as the database's backup folder: 1 when the
 * change reached its control files, else 0 and nothing changed. */
ZT_EXPORT int dll_bak_dir_set(const char* db_name, const char* folder);
/* The number of ordinary databases, and the name of the index-th. */
ZT_EXPORT int dll_bak_get_db_num(void);
ZT_EXPORT int dll_bak_get_nth_db_name(int index, char* out);

/* Backs up a database into a new backup set and lists it. The backup name
 * may be empty (the database name and " backup"); an empty path has the
 * pieces named in the database's backup folder. type 1 is incremental, any
 * other value full; max_piece_mb is 16 or more, or 0xFFFFFFFF for no limit;
 * enc_type 0 none, 1 the first page, 2 every block, any other value stores
 * the password check value only; compress 1 compresses every block. 0 when
 * the set was written and listed, else a negative code; after a failure no
 * piece file is left, except for -3517 (written but not listed). -3511 while
 * another backup runs or the database is being restored. */
ZT_EXPORT int dll_bak_exec(const char* db_name, const char* bak_name, const char* path, const char* text,
                           uint32_t type, uint32_t max_piece_mb, uint32_t enc_type, const char* password,
                           uint32_t compress);

/* Backup sets. A set path is the path of the set's first piece. Output
 * buffers: 129 bytes for names, the base name, the version text and the
 * archive style; 257 for the caller text, folders and paths; 22 for the
 * backup time text. */

/* 1 when the piece file at the path is sound: a backup header, a size that
 * is a multiple of 512 and a matching checksum; else 0. */
ZT_EXPORT int dll_bak_file_check(const char* path);
/* The header of the set at the path; the backup time as
 * "YYYY-MM-DD HH:MI:SS" and a line end. 1 when every output was written; 0
 * when the path or an output is null or the header does not read, the
 * outputs then untouched. */
ZT_EXPORT int dll_bak_info_get(const char* path, char* db_name, char* bak_name, char* text,
                               uint32_t* type, uint32_t* offline, char* time_text, char* base_name,
                               uint32_t* page_size, uint32_t* extent_size, uint32_t* case_flag,
                               uint32_t* system_word, uint32_t* redo_page_size, uint32_t* unicode_flag,
                               uint32_t* db_version, uint32_t* dec_int64_flag, char* version_text,
                               uint32_t* reserved, uint32_t* arch_flag, char* arch_style, char* arch_dir,
                               char* bak_dir, uint32_t* enc_type, uint32_t* compress);
/* The number of files of the set; 0 when its header cannot be read. */
ZT_EXPORT int dll_bak_get_db_file_num(const char* path);
/* 1 with the recorded path of file `index` of the set in out, or an empty
 * text when there is none; 0 only for a null out. */
ZT_EXPORT int dll_bak_get_db_file_path(uint16_t index, char* out, const char* path);

/* The backup list. Names of databases and backups are compared without
 * regard to letter case. */

/* The number of listed sets of the database. */
ZT_EXPORT int dll_bak_get_num(const char* db_name);
/* 1 with the set path of the index-th listed set of the database in out;
 * else 0 and an empty out. */
ZT_EXPORT int dll_bak_get_by_id(int index, const char* db_name, char* out);
/* 1 with the set path of the listed set with that backup name in out; else 0
 * and an empty out. */
ZT_EXPORT int dll_bak_get_by_name(const char* bak_name, const char* db_name, char* out);
/* Removes the set from the list and deletes its pieces: 1, or 0 when it is
 * not listed or the list file could not be rewritten. */
ZT_EXPORT int dll_bak_del(const char* bak_name, const char* db_name);
/* Lists the set at the path: 1, or 0 when its header does not read or a set
 * of that backup name and database is listed already. */
ZT_EXPORT int dll_bak_add(const char* path);
/* Reloads the list, keeping only the sets whose header still reads: 1 when
 * the list file was read. */
ZT_EXPORT int dll_bak_refresh(void);
/* 1 when the database is known and a set of it with its current stamp is
 * listed. (The name is spelled so.) */
ZT_EXPORT int dll_bak_db_has_bakcup(const char* db_name);

/* Restore. One restore at a time, in this order: dll_res_init, any setters,
 * dll_res_exec, dll_res_release. The restore functions give 0 or a negative
 * code; the setters that answer yes or no give 1 or 0. Once dll_res_exec has
 * started, and until dll_res_release, every setter is refused (its failure
 * result, -3551 for those that give codes) and changes nothing; so is one
 * called while dll_res_init runs on another thread. */

/* Names the newest set to restore and builds the chain of sets back to its
 * full base through the backup list (this_only 1: the set alone). 0; -3557
 * for a null path or a header that does not read; -3551 while a restore is
 * in progress (release it first); -3555 when the chain does not end at a
 * full set. */
ZT_EXPORT int dll_res_init(const char* path, uint32_t this_only);
/* Restores into the database of that name (at most 128 characters): 1, or 0. */
ZT_EXPORT int dll_res_set_db_name(const char* name);
/* Archive folders for the roll-forward: their number (1 to 8), and folder
 * `index` (0 to 7, an existing folder). 1, or 0 when refused. */
ZT_EXPORT int dll_res_set_arch_num(int n);
ZT_EXPORT int dll_res_set_arch_path(int index, const char* folder);
/* Gives file number file_no (from 1, over the restored files group by group)
 * a new path; only between dll_res_init and dll_res_exec. 1, or 0. */
ZT_EXPORT int dll_res_set_file_path(uint32_t file_no, const char* path);
/* The database's archive flag after the restore; -1 leaves it. Gives the
 * value, or -3551 when refused. */
ZT_EXPORT int dll_res_set_arch_flag(int32_t flag);
/* The database's archive style (at most 128 characters), archive folder and
 * backup folder after the restore; empty leaves them. 1, or 0 when refused. */
ZT_EXPORT int dll_res_set_arch_style(const char* style);
ZT_EXPORT int dll_res_set_arch_dir(const char* folder);
ZT_EXPORT int dll_res_set_bak_dir(const char* folder);
/* The time the roll-forward stops at, "YYYY-MM-DD HH:MI:SS": 0; -3581 when
 * it is not after the set's backup time and before now; -3551 outside
 * dll_res_init .. dll_res_exec; a negative parse code for bad text. */
ZT_EXPORT int dll_res_set_until_time(const char* text);
/* The password of encrypted sets (at most 128 characters; kept for later
 * restores until the library stops): 0, -3557 for a null or longer text,
 * -3551 while a restore runs. */
ZT_EXPORT int dll_res_set_password(const char* password);
/* Performs the restore: 0, or a negative code. Every set of the chain is
 * checked before anything on disk changes. After it, only dll_res_release
 * is accepted. -3551 while a backup of the database runs: nothing is done
 * and the restore may be asked for again. */
ZT_EXPORT int dll_res_exec(void);
/* Ends the restore and frees what it built; gives 0. -3551, with nothing
 * changed, while dll_res_init or dll_res_exec is running on another
 * thread. */
ZT_EXPORT int dll_res_release(void);

#endif /* ZTBACK_H */
