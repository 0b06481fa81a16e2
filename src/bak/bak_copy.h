// The backup copy: the control file byte for byte, each data and rollback
// file page by page keeping only the pages in use (for an incremental backup
// only those changed since the base), each 1 MB block of kept pages
// compressed and encrypted as asked; new pieces begun when the largest piece
// size would be passed, and at the end every piece's header page (and piece
// 0's descriptor pages) written. Works on the backup in progress, bak_cur.
#pragma once

#include "bak/bak_exec.h"
#include "bak/bak_set.h"

// The unit of every read and write of the copy.
inline constexpr u32 BAK_BLOCK_SIZE = 1048576;
// Every region of a data or rollback file ends on this boundary.
inline constexpr u32 BAK_IO_UNIT = 512;

// 1 when every file was copied and every piece header written; 0 after
// setting the last error.
int bak_exec_files();
int bak_file_copy_raw(bak_file_node_t* node);
// Sets the last error to its code (0 on success); 1 when it is not negative.
int bak_file_copy_pages(bak_file_node_t* node);
// The redo log of the online form; offline it does nothing.
int bak_file_copy_redo(bak_file_node_t* node);

// Frees the I/O queue that the copies of the process share (at stop).
void bak_copy_release();

// Page p in use by the descriptor page that covers it.
int bak_page_is_used(const u8* xdesc_page, u32 p);

// Transforms the block of *len bytes at block in place (block holds at least
// 2 MB): encryption of the first page (type 1), compression into a u32
// length and the compressed bytes, encryption of the stored bytes (type 2).
// work holds cap bytes, at least the compressor's bound for 1 MB. 0,
// BAK_ERR_COMPRESS or BAK_ERR_CRYPT.
i32 bak_block_transform(u8* block, u32* len, u8* work, u32 cap);
// Appends n bytes to the output buffer of *out_len bytes (capacity cap),
// writing every full cap bytes to the piece: 0 or the code of a failed
// write.
i32 bak_out_append(u8* out, u32* out_len, const u8* data, u32 n, u32 cap);
// Writes to the current piece, beginning a new one first when the write
// would pass the limit: 0, BAK_ERR_IO, or the code of a failed piece creation.
i32 bak_piece_write(const u8* buf, u32 len);
// 1 when a write of len bytes may go to the current piece (a new one is
// begun first when needed); 0 when a new piece could not be created.
int bak_piece_room_check(u32 len);
// Names and creates the next piece and makes it current: 1, or 0 after
// setting BAK_ERR_PATH, BAK_ERR_EXISTS or BAK_ERR_PIECE_CREATE.
int bak_piece_create();
int bak_piece_hdr_write(bak_piece_node_t* piece, const bak_info_t* info,
                        const util_list_t<bak_file_node_t>* files);
// Frees the piece list; with remove, every piece file in it is deleted first.
void bak_piece_list_free(util_list_t<bak_piece_node_t>* list, int remove);
