// The page header record: typed fields at fixed offsets right after the
// 36-byte page header, read through the mini-transaction and written with
// its logged writes. What the fields mean, and which pages carry them, is
// left to the code that uses them; this record fixes only their places:
//
//   36 u32   40 u16   42 u32   46 u32   50 u32   54 u32   58 u64   66 u32
//   70 u32   74 u32   78 u16   80 u32   84 u32   88 u32   92 u32   96 u32
//   100 u32  104 u32  108 u32  112 u32  120 u32  124 u32  128 u32  132 u32
//   136 u32  144 u32  148 u32  152 u32  156 u32  160 u32 (no getter)  164 u32
//
// Bytes 116-119 and 140-143 belong to no field. The field at 124 is also a
// page link, u16 file at 124 and u32 page at 126, which covers bytes 128-129
// of the u32 at 128.
#pragma once

#include "dta/dta_layout.h"
#include "knl/minitx.h"
#include "os/os_types.h"

#define PAGE_EXT_GET(off, width)                                                     \
    inline u##width page_ext_##off##_get(minitx_t* mtr, const u8* page) {            \
        return minitx_read_u##width(mtr, page + (off));                              \
    }
#define PAGE_EXT_SET(off, width)                                                     \
    inline void page_ext_##off##_set(minitx_t* mtr, u8* page, u##width v) {          \
        minitx_write_u##width(mtr, page + (off), v);                                 \
    }
#define PAGE_EXT_FIELD(off, width) PAGE_EXT_GET(off, width) PAGE_EXT_SET(off, width)

PAGE_EXT_FIELD(36, 32)
PAGE_EXT_FIELD(40, 16)
PAGE_EXT_FIELD(42, 32)
PAGE_EXT_FIELD(46, 32)
PAGE_EXT_FIELD(50, 32)
PAGE_EXT_FIELD(54, 32)
PAGE_EXT_FIELD(58, 64)
PAGE_EXT_FIELD(66, 32)
PAGE_EXT_FIELD(70, 32)
PAGE_EXT_FIELD(74, 32)
PAGE_EXT_FIELD(78, 16)
PAGE_EXT_FIELD(80, 32)
PAGE_EXT_FIELD(84, 32)
PAGE_EXT_FIELD(88, 32)
PAGE_EXT_FIELD(92, 32)
PAGE_EXT_FIELD(96, 32)
PAGE_EXT_FIELD(100, 32)
PAGE_EXT_FIELD(104, 32)
PAGE_EXT_FIELD(108, 32)
PAGE_EXT_FIELD(112, 32)
PAGE_EXT_FIELD(120, 32)
PAGE_EXT_FIELD(124, 32)
PAGE_EXT_FIELD(128, 32)
PAGE_EXT_FIELD(132, 32)
PAGE_EXT_FIELD(136, 32)
PAGE_EXT_FIELD(144, 32)
PAGE_EXT_FIELD(148, 32)
PAGE_EXT_FIELD(152, 32)
PAGE_EXT_FIELD(156, 32)
PAGE_EXT_SET(160, 32)
PAGE_EXT_FIELD(164, 32)

#undef PAGE_EXT_FIELD
#undef PAGE_EXT_SET
#undef PAGE_EXT_GET

// The link at 124: {file, page}.
inline page_link_t page_ext_124_addr_get(minitx_t* mtr, const u8* page) {
    return {minitx_read_u16(mtr, page + 124), minitx_read_u32(mtr, page + 126)};
}
// Two logged writes, the file first.
inline void page_ext_124_addr_set(minitx_t* mtr, u8* page, page_link_t link) {
    minitx_write_u16(mtr, page + 124, link.file_id);
    minitx_write_u32(mtr, page + 126, link.page_no);
}
