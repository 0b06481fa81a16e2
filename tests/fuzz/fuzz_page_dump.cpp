// The page dump's printer on page bytes from outside, into a memory stream,
// pausing on a stream of a few lines: every field it reads lies inside the
// page, the descriptors are printed on a descriptor page only, and the text
// always begins with the page header.
//
// Input: a choice byte (bit 0: file 3 rather than file 0; bit 1: a
// descriptor page; bits 2-3: which one, or the page number of another),
// then the page's bytes (4096, the rest zero).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dta/dta_layout.h"
#include "dta/fspace.h"
#include "fuzz_target.h"
#include "util/util_globals.h"

namespace {

constexpr u32 PAGE = 4096;
constexpr u32 EXTENT = 8;

}  // namespace

ZT_FUZZ_TARGET(page_dump) {
    if (size < 1) return 0;
    fspace_geometry_set(PAGE, EXTENT);
    const u8 c = data[0];
    const u16 file = (c & 1) ? 3 : 0;
    const u32 sel = (c >> 2) & 3;
    const u32 page_no = (c & 2) ? sel * fspace_xdesc_interval : 1 + sel;
    u8* page = static_cast<u8*>(aligned_alloc(PAGE, PAGE));
    memset(page, 0, PAGE);
    memcpy(page, data + 1, size - 1 < PAGE ? size - 1 : PAGE);
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    static const char lines[] = "a\nb\nc\n";
    FILE* in = fmemopen(const_cast<char*>(lines), sizeof lines - 1, "r");
    fspace_page_print(page, file, page_no, out, in);
    fclose(in);
    fclose(out);
    std::string s(text, len);
    free(text);
    free(page);
    if (s.rfind("the page hdr: \n", 0) != 0) abort();
    const bool extents = s.find("extent no : ") != std::string::npos;
    if (extents != ((c & 2) != 0)) abort();
    if (extents && s.find("extent no : 63, state:") == std::string::npos) abort();
    if ((s.find("the group hdr: \n") != std::string::npos) != (file == 0)) abort();
    return 0;
}
