// A guess of the user's language from the process's locale settings.
#pragma once

#include "os/os_types.h"

inline constexpr i32 UTIL_LANG_OTHER = 0;
inline constexpr i32 UTIL_LANG_ZH_CN = 2;
inline constexpr i32 UTIL_LANG_ZH_TW = 3;
inline constexpr i32 UTIL_LANG_EN = 4;
inline constexpr i32 UTIL_LANG_JA = 5;
inline constexpr i32 UTIL_LANG_KO = 6;

// The language of the message locale: LC_ALL, else LC_MESSAGES, else LANG,
// the first that is set and not empty. Simplified Chinese (zh_CN) 2,
// traditional (zh_TW, zh_HK) 3, Japanese 5, Korean 6, the English of the
// United States, Britain, Australia and Canada 4, any other (C, POSIX,
// nothing set) 0. Letter case does not matter.
i32 util_locale_language();
