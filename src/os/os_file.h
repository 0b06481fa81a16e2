// Files and folders: the system's only way to the file system.
#pragma once

#include "os/os_types.h"

// An open file; OS_FILE_NONE means none or failed.
typedef u32 os_file_t;
inline constexpr os_file_t OS_FILE_NONE = static_cast<os_file_t>(-1);

// Open modes. Every file opened through os_file_create, os_file_create_pages,
// os_file_open_existing and os_file_open bypasses the page cache whatever the
// mode, so their transfers use 512-aligned offsets and lengths and buffers
// aligned to OS_IO_ALIGN.
inline constexpr u32 OS_FILE_SYNC = 4;
inline constexpr u32 OS_FILE_AIO = 8;

// A file search handle; OS_FIND_NONE when a search could not start.
typedef u32 os_find_t;
inline constexpr os_find_t OS_FIND_NONE = static_cast<os_find_t>(-1);

// Names returned by the file search fit a buffer of this many bytes.
inline constexpr u32 OS_FILE_NAME_BUF = 257;

// Creating and opening.
os_file_t os_file_create(const char* path, u64 size, u32 mode);
os_file_t os_file_create_pages(const char* path, u64 size, u32 mode, u16 group_id, u16 file_id);
// A new regular file through the page cache; `perm` gives its permission
// bits from its creation on (0: the library's default, 0640).
os_file_t os_file_create_plain(const char* path, u32 perm = 0);
os_file_t os_file_open_existing(const char* path, u32 mode);
os_file_t os_file_open(const char* path, u32 mode);
os_file_t os_file_open_plain(const char* path);
// A regular file opened for reading only, through the page cache: a file the
// process may read but not write opens too.
os_file_t os_file_open_read_plain(const char* path);

// Reading, writing and sizing: 1 on success, 0 on failure.
int os_file_read_at(os_file_t file, u64 offset, void* buf, u32 n);
int os_file_write_at(os_file_t file, u64 offset, const void* buf, u32 n);
// One piece of a gathered write.
struct os_io_vec_t {
    const void* base;
    u32 len;
};
// Writes the n pieces back to back from offset, as one or few system calls:
// 1 when every byte was written, else 0.
int os_file_write_gather_at(os_file_t file, u64 offset, const os_io_vec_t* v, u32 n);
int os_file_read(os_file_t file, void* buf, u32 n, u32* done);
int os_file_write(os_file_t file, const void* buf, u32 n, u32* done);
int os_file_flush(os_file_t file);
u64 os_file_get_size(os_file_t file);
int os_file_set_size(os_file_t file, u64 size);
// Grows the file to size bytes with space allocated on the device (a file
// already that large is left alone): 1, or 0 when the file system cannot.
// Unbuffered writes inside a file's size need not wait for the size to move.
int os_file_reserve(os_file_t file, u64 size);
int os_file_close_checked(os_file_t file);
void os_file_close(os_file_t file);

// Zero filling.
int os_file_write_zeros(os_file_t file, u64 offset, u64 length, u32 mode);
// With `flush` 0 the pages are written but not made durable: a caller that
// must tell a failed write from a failed flush flushes them itself.
int os_file_write_blank_pages(os_file_t file, u64 offset, u64 length, u32 mode, u16 group_id,
                              u16 file_id, int flush = 1);
int os_file_zero_extend(os_file_t file, u64 from, u64 to);

// Files and folders by name.
int os_file_delete(const char* path);
// A copy made durable; a target it creates gets `perm` from its creation on
// (0: the library's default). A failed copy deletes its partial target.
int os_file_copy(const char* source, const char* target, int fail_if_exists, u32 perm = 0);
// Gives a file a new name, replacing a file of that name, and makes the
// change durable; 1, or 0 when the rename failed or its folder could not be
// made durable (the new name may then stand, but not last a crash).
int os_file_rename(const char* from, const char* to);
// Makes the names in a folder durable: files created, renamed or deleted in
// it last a crash once their folder is synced. 1 or 0.
int os_dir_sync(const char* folder);
// The same for the folder that holds the file at path.
int os_file_dir_sync(const char* path);
int os_file_exists(const char* path);
int os_path_is_dir(const char* path);
int os_dir_create(const char* path);
int os_dir_create_all(const char* path);
// As os_dir_create_all, and every folder it creates lasts a crash: the
// folder that holds each one is synced. 1 or 0.
int os_dir_create_all_durable(const char* path);
// name_out must hold OS_FILE_NAME_BUF bytes.
os_find_t os_file_find_first(const char* folder, const char* extension, char* name_out);
int os_file_find_next(os_find_t search, const char* folder, const char* extension, char* name_out);
void os_file_find_close(os_find_t search);
int os_cwd_get_with_sep(char* buf, u32 capacity);
int util_path_get_dir(char* out, u32 capacity, const char* path);
int os_disk_space_low(const char* path);
int os_disk_space_below_mb(const char* path, u64 megabytes);

// Test seam. Each counter, when not 0, makes the n-th following operation of
// its kind fail (1 = the next one) as a failing disk would; a full-disk write
// fails with ENOSPC. From the write that fail_write_at fails, fail_write_run
// writes in a row fail (0 counts as 1). Direct I/O can be switched off to
// exercise the buffered fallback, and the kernel's I/O queue to exercise the
// transfers done at once. From the write that lose_write_from counts to on,
// every write is dropped and reported made, as a disk whose cache stops
// reaching the platter would. Nothing in the library sets these.
struct os_fault_seam_t {
    u32 fail_write_at;
    u32 fail_flush_at;
    u32 disk_full_at;
    int no_direct_io;
    u32 fail_write_run;
    int no_kernel_queue;
    u32 fail_dir_sync_at;    // a folder sync
    u32 getevents_failures;  // the next n collections of completions from os_ioq's queue
    u32 lose_write_from;     // that write and every later one dropped, reported made
    // Called, when set, as the file layer creates a file ("create", its path
    // and the open file), flushes one ("flush", null, the file), renames one
    // ("rename", the old path, before the rename) and syncs a folder
    // ("dir_sync", the folder, before the sync).
    void (*observe)(const char* op, const char* path, os_file_t file);
};
extern os_fault_seam_t os_fault_seam;
void os_fault_seam_reset();
// The seam's verdict on one write about to be made: 0 to make it, else the
// errno it fails with. Every write of the file layer asks it once.
int os_fault_seam_write_errno();
// True when the write about to be made (that os_fault_seam_write_errno let
// through) is to be dropped and reported made. Every write asks it once.
bool os_fault_seam_write_lost();
// Takes one from a count of the seam that is not 0: true when it did (the
// operation it counts then fails).
bool os_fault_seam_take(u32* left);
