// A backup list file from outside, in either form, loaded, searched,
// reloaded and rewritten.
#include <cstdio>

#include "bak/bak_list.h"
#include "fuzz_target.h"
#include "ztback.h"

ZT_FUZZ_TARGET(baklist) {
    // The input is written to the list file's fixed name, because the loader reads from disk; a
    // failed write or close ends the run with 0.
    FILE* f = fopen(BAK_LIST_FILE_NAME, "wb");
    if (f == nullptr) return 0;
    bool ok = fwrite(data, 1, size, f) == size;
    if (fclose(f) != 0 || !ok) return 0;
    if (!bak_list_init(BAK_LIST_FILE_NAME)) return 0;
    dll_bak_get_num("SALES");
    bak_info_t info;
    bak_list_find_by_path("p.bak", &info);
    bak_list_base_find("SALES", 0x11223344, &info);
    char out[BAK_TEXT_BUF];
    dll_bak_get_by_id(0, "SALES", out);
    dll_bak_get_by_name("full", "SALES", out);
    bak_list_save();
    dll_bak_refresh();
    // The same count query is asked again after the save and refresh, so the rewritten list is
    // read as well.
    dll_bak_get_num("SALES");
    // The list is destroyed and its file removed, so the next run starts with neither.
    bak_list_sys_destroy();
    remove(BAK_LIST_FILE_NAME);
    return 0;
}
