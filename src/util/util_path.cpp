/*
 * Validates and edits slash-separated path text, and adds small string, substring and version
 * helpers. util_path_is_valid caps the length, refuses ';' and passes the path on to
 * util_path_check_components. That function checks each byte, refuses blanks beside a separator
 * and empty components, and on request refuses a last component whose name before its first dot is
 * in util_reserved_names. util_path_split cuts only paths that pass that check. Most helpers work
 * in caller buffers and return 0 on failure.
 */
#include "util/util_path.h"

#include <cstring>

const char* const util_reserved_names[22] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

namespace {

constexpr char SEP = '/';

u8 fold(u8 c) { return (c >= 'A' && c <= 'Z') ? static_cast<u8>(c + 32) : c; }

}  // namespace

int util_path_char_is_valid(u8 c) {
    if (c >= 128) return 1;
    if (c < 32 || c == 127) return 0;
    // c is at least 32 here, so strchr never matches the terminator of the set.
    return strchr("<>:\"|'/\\", c) == nullptr;
}

int util_name_is_reserved(const char* name) {
    if (name == nullptr) return 0;
    for (const char* r : util_reserved_names) {
        // strcmp makes the match case-sensitive: "COM1" is reserved and "com1" is not.
        if (strcmp(name, r) == 0) return 1;
    }
    return 0;
}

int util_path_check_components(const char* p, int check_last) {
    if (p == nullptr) return 0;
    u8 first = static_cast<u8>(p[0]);
    // The first byte is checked on its own because the loop reads a previous byte. An empty path
    // fails here, so n is at least 1 below.
    if (first != SEP && !util_path_char_is_valid(first)) return 0;
    size_t n = strlen(p);
    size_t comp_start = first == SEP ? 1 : 0;
    for (size_t i = 1; i < n; i++) {
        u8 c = static_cast<u8>(p[i]);
        u8 prev = static_cast<u8>(p[i - 1]);
        if (c == SEP) {
            // Refuses an empty component such as "a//b" and a component that ends in a blank.
            if (prev == SEP || prev == ' ') return 0;
            comp_start = i + 1;
            continue;
        }
        if (!util_path_char_is_valid(c)) return 0;
        if (c == ' ' && prev == SEP) return 0;
    }
    if (!check_last) return 1;
    if (p[n - 1] == SEP || p[n - 1] == ' ') return 0;
    char last[UTIL_PATH_MAX + 1];
    size_t ll = n - comp_start;
    if (ll > UTIL_PATH_MAX) return 0;
    memcpy(last, p + comp_start, ll);
    last[ll] = '\0';
    // Only the name before the first dot is looked up: "/dev/COM1.txt" fails and "/dev/COM10"
    // passes.
    char* dot = strchr(last, '.');
    if (dot != nullptr) *dot = '\0';
    return !util_name_is_reserved(last);
}

int util_path_is_valid(const char* path, int check_last) {
    if (path == nullptr) return 0;
    if (strlen(path) > UTIL_PATH_MAX || strchr(path, ';') != nullptr) return 0;
    return util_path_check_components(path, check_last);
}

int util_path_is_root(const char* path) { return path != nullptr && strcmp(path, "/") == 0; }

int util_path_has_drive_root(const char* path) { return path != nullptr && path[0] == SEP; }

int util_path_is_drive_root(const char* path) { return util_path_is_root(path); }

void util_path_drop_trailing_sep(char* path) {
    if (path == nullptr) return;
    size_t n = strlen(path);
    // Drops one separator only and never the lone "/": "a//" becomes "a/".
    if (n > 1 && path[n - 1] == SEP) path[n - 1] = '\0';
}

int util_path_add_trailing_sep(char* path) {
    if (path == nullptr) return 0;
    if (util_path_is_drive_root(path)) return 1;
    size_t n = strlen(path);
    if (n >= UTIL_PATH_MAX) return 0;
    // An empty path becomes "/". The buffer must hold n + 2 bytes.
    if (n == 0 || path[n - 1] != SEP) {
        path[n] = SEP;
        path[n + 1] = '\0';
    }
    return 1;
}

int util_path_split(const char* path, char* folder_out, char* name_out) {
    if (path == nullptr || path[0] == '\0' || !util_path_is_valid(path, 1)) return 0;
    size_t n = strlen(path);
    size_t i = n;
    while (i > 0 && path[i - 1] != SEP && path[i - 1] != '\\' && path[i - 1] != ':') i--;
    // i is one past the separator; a separator at index 0 counts as none.
    if (i <= 1) {
        folder_out[0] = '\0';
        memcpy(name_out, path, n + 1);
        return 1;
    }
    // For "/a/b", at is 2: folder_out gets "/a" and name_out gets "b" with its terminator. Both
    // buffers must hold n + 1 bytes.
    size_t at = i - 1;
    size_t fl = path[at] == ':' ? at + 1 : at;
    memcpy(folder_out, path, fl);
    folder_out[fl] = '\0';
    memcpy(name_out, path + at + 1, n - at);
    return 1;
}

u32 util_strlen_safe(const char* text) { return text == nullptr ? 0 : static_cast<u32>(strlen(text)); }

int util_stricmp(const char* a, const char* b) {
    const u8* x = reinterpret_cast<const u8*>(a);
    const u8* y = reinterpret_cast<const u8*>(b);
    for (;; x++, y++) {
        u8 cx = fold(*x), cy = fold(*y);
        // Only ASCII A to Z are folded. Bytes compare unsigned, and a string that is a prefix of
        // the other sorts first.
        if (cx != cy) return cx < cy ? -1 : 1;
        if (cx == 0) return 0;
    }
}

char* util_str_copy(char* destination, const char* source) {
    memcpy(destination, source, strlen(source) + 1);
    return destination;
}

int util_strlcpy(char* destination, u32 capacity, const char* source) {
    if (destination == nullptr || capacity == 0) return 0;
    if (source == nullptr) source = "";
    size_t n = strlen(source);
    size_t c = n < capacity - 1 ? n : capacity - 1;
    memcpy(destination, source, c);
    destination[c] = '\0';
    return c == n;
}

int util_substr(const char* source, i32 position, i32 count, char* destination, u32 capacity) {
    if (source == nullptr || destination == nullptr) return 0;
    i64 len = static_cast<i64>(strlen(source));
    if (position == 0 || count < 0) return 0;
    if (static_cast<i64>(position) + count - 1 > len) return 0;
    // Positions count from 1, and negative ones count from the end. For "hello", position -2 gives
    // a start of 4, and a count of 0 takes the rest: "lo".
    i64 start = position > 0 ? position : len + position + 1;
    if (start < 1) return 0;
    i64 cnt = count == 0 ? len : count;
    i64 avail = len - (start - 1);
    i64 take = cnt < avail ? cnt : avail;
    if (static_cast<u64>(take) + 1 > capacity) return 0;
    memcpy(destination, source + start - 1, static_cast<size_t>(take));
    destination[take] = '\0';
    return 1;
}

int util_str_double_char(const char* source, char* destination, u32 capacity, char c) {
    if (source == nullptr || destination == nullptr || capacity == 0) return 0;
    u32 o = 0;
    for (const char* s = source; *s != '\0'; s++) {
        u32 need = *s == c ? 2 : 1;
        // On failure destination is emptied rather than left partly filled.
        if (o + need + 1 > capacity) {
            destination[0] = '\0';
            return 0;
        }
        destination[o++] = *s;
        if (*s == c) destination[o++] = c;
    }
    destination[o] = '\0';
    return 1;
}

u32 util_version_parse(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    if (*p == 'V') p++;
    u32 f[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; k++) {
        char end = k < 3 ? '.' : '-';
        u32 limit = k < 3 ? 99 : 9999;
        while (*p != end) {
            if (*p < '0' || *p > '9') return 0;  // also the missing end
            f[k] = f[k] * 10 + static_cast<u32>(*p - '0');
            if (f[k] > limit) return 0;
            p++;
        }
        p++;
    }
    return (f[0] << 24) + (f[1] << 16) + (f[2] << 8) + (f[3] % 256);
}

u32 util_version_own() { return util_version_parse(UTIL_VERSION_OWN_TEXT); }
