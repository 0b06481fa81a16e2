// Texts from callers: paths, version texts, date-time literals and interval
// literal bodies.
#include <string>

#include "dtm/dtm_interval_literal.h"
#include "dtm/dtm_packed.h"
#include "dtm/dtm_text.h"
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
    // A body read as every kind, at the smallest and the largest precisions.
    for (u32 kind = 0; kind <= 13; kind++) {
        for (u32 lead : {0u, 2u, 9u, 15u}) {
            dtm_interval_type_t type = dtm_interval_type_make(kind, lead, lead > 6 ? 6 : lead);
            char out[DTM_INTERVAL_TEXT_MAX];
            dtm_interval_ym_t ym;
            if (dtm_interval_ym_parse(t, &ym, type)) dtm_interval_ym_to_text(&ym, out, sizeof out, 0);
            dtm_interval_dt_t dt_iv;
            if (dtm_interval_dt_parse(t, &dt_iv, type)) dtm_interval_dt_to_text(&dt_iv, out, sizeof out, 0);
        }
    }
    return 0;
}
