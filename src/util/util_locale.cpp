/*
 * Maps the process's message locale to a UTIL_LANG code: message_locale picks the first non-empty
 * variable, and util_locale_language trims it to language and territory and matches that against a
 * fixed table, ignoring case, the first match winning.
 */
#include "util/util_locale.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "util/util_path.h"

namespace {

const char* message_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(name);
        if (v != nullptr && v[0] != '\0') return v;
    }
    return nullptr;
}

struct lang_row_t {
    const char* name;
    i32 language;
};

// language_TERRITORY, or the language alone where any territory will do.
constexpr lang_row_t LANGUAGES[] = {
    {"zh_CN", UTIL_LANG_ZH_CN}, {"zh_TW", UTIL_LANG_ZH_TW}, {"zh_HK", UTIL_LANG_ZH_TW},
    {"ja", UTIL_LANG_JA},       {"ko", UTIL_LANG_KO},       {"en_US", UTIL_LANG_EN},
    {"en_GB", UTIL_LANG_EN},    {"en_AU", UTIL_LANG_EN},    {"en_CA", UTIL_LANG_EN},
};

}  // namespace

i32 util_locale_language() {
    const char* locale = message_locale();
    if (locale == nullptr) return UTIL_LANG_OTHER;
    // The language and territory: what comes before the code set and the modifier.
    char head[16];
    size_t n = strcspn(locale, ".@");
    // A head of 16 bytes or more would not fit with its terminator, so it gives UTIL_LANG_OTHER.
    if (n >= sizeof head) return UTIL_LANG_OTHER;
    memcpy(head, locale, n);
    head[n] = '\0';
    char language[16];
    size_t ln = strcspn(head, "_");
    memcpy(language, head, ln);
    language[ln] = '\0';
    for (const lang_row_t& r : LANGUAGES) {
        const bool territory = strchr(r.name, '_') != nullptr;
        // A row with a territory must match the whole head, and the others match the language
        // alone: "ja_JP" finds "ja", but a bare "en" gives UTIL_LANG_OTHER.
        if (util_stricmp(territory ? head : language, r.name) == 0) return r.language;
    }
    return UTIL_LANG_OTHER;
}
