// Texts from callers: paths, version texts and date-time literals.
#include <string>

#include "dtm/dtm_packed.h"
#include "fuzz_target.h"
#include "util/util_path.h"

ZT_FUZZ_TARGET(texts) {
    std::string s(reinterpret_cast<const char*>(data), size);
    const char* t = s.c_str();  // cut at the first zero byte, as a C caller's text is
    util_path_is_valid(t, 0);
    util_path_is_valid(t, 1);
    char folder[UTIL_PATH_MAX + 1], name[UTIL_PATH_MAX + 1];
    util_path_split(t, folder, name);
    util_version_parse(t);
    dtm_packed_t dt;
    if (dtm_packed_from_text(t, &dt) >= 0) {
        char out[64];
        dtm_packed_to_text(&dt, out, sizeof out);
    }
    return 0;
}
