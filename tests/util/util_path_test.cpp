/*
 * Table tests for path syntax, the reserved device names, root and trailing-separator handling,
 * and splitting a path into folder and name. The file also tests the string helpers and the
 * version parser. Each row holds an input and the result it should give, and a failing row prints
 * its input so the case can be found.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/util_path.h"

namespace {

// With check_last set to 1, the last component is checked as a file name. It may not be empty, as
// after a trailing separator, may not end in a blank, and may not be a reserved name. The reserved
// check is case sensitive ("con.txt" passes) and also applies before an extension ("CON.txt",
// "LPT9.x.y"). Some rules apply with either setting: an empty component or a blank next to an
// inner separator fails, and so does any invalid character. '*' and '?' are not invalid. Length is
// checked too: 256 characters pass and 257 fail.
TEST(PathSyntax, Table) {
    std::string s256 = "/" + std::string(255, 'a');
    std::string s257 = "/" + std::string(256, 'a');
    struct Case {
        std::string path;
        int check_last;
        int expect;
    } cases[] = {
        {"/data/bk/full.bak", 1, 1},
        {"bk/full.bak", 1, 1},
        {"/a/b", 1, 1},
        {"/a/b", 0, 1},
        {"//x", 0, 0},
        {"//a", 1, 0},
        {"a//b", 0, 0},
        {"a/ b", 0, 0},
        {"a/ b", 1, 0},
        {"a /b", 0, 0},
        {"a/b ", 1, 0},  // last component ends in a blank
        {"a/b ", 0, 1},
        {" a/b", 1, 1},  // a leading blank before any separator is allowed
        {"/data/", 0, 1},  // a folder may end in the separator
        {"/data/", 1, 0},  // a file may not
        {"/", 0, 1},
        {"/", 1, 0},
        {"", 0, 0},
        {"a/CON", 1, 0},
        {"a/CON.txt", 1, 0},
        {"a/CON", 0, 1},
        {"a/con.txt", 1, 1},
        {"a/CONX.txt", 1, 1},
        {"a/LPT9.x.y", 1, 0},
        {"a/COM0", 1, 1},
        {"a/b*?.x", 1, 1},
        {"a;b", 0, 0},
        {"c:/a", 0, 0},  // no drive prefix on this platform
        {"a\\b", 0, 0},
        {"a<b", 0, 0},
        {"a>b", 0, 0},
        {"a\"b", 0, 0},
        {"a|b", 0, 0},
        {"a'b", 0, 0},
        {"a\tb", 0, 0},
        {"a\x7f" "b", 0, 0},
        {"a\xc3\xa9", 1, 1},
        {s256, 1, 1},
        {s257, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util_path_is_valid(c.path.c_str(), c.check_last), c.expect)
            << "'" << c.path << "' check_last=" << c.check_last;
    }
    // A null path is invalid, whatever check_last is.
    EXPECT_EQ(util_path_is_valid(nullptr, 0), 0);
}

// The character rule rejects every byte below 32, 127, and the ten listed punctuation marks. It
// accepts every byte from 128 to 255, which lets UTF-8 names such as "a\xc3\xa9" through. The
// reserved table has exactly 22 entries, and each is accepted by util_name_is_reserved. A
// lower-case entry or a name with an extra digit is rejected.
TEST(PathSyntax, CharacterAndReservedTables) {
    for (int c = 0; c < 256; c++) {
        bool invalid = c < 32 || c == 127 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' ||
                       c == '\'' || c == '/' || c == '\\';
        EXPECT_EQ(util_path_char_is_valid(static_cast<u8>(c)), invalid ? 0 : 1) << c;
    }
    int n = 0;
    for (const char* r : util_reserved_names) {
        EXPECT_EQ(util_name_is_reserved(r), 1) << r;
        n++;
    }
    EXPECT_EQ(n, 22);
    EXPECT_EQ(util_name_is_reserved("con"), 0);
    EXPECT_EQ(util_name_is_reserved("COM10"), 0);
}

// Only "/" is a root, and any path that starts with '/' has a drive root. Dropping the separator
// leaves "/" as it is. Adding one returns 1 and changes nothing when the path already ends in '/'.
// For a 256-character path it returns 0 and leaves the text unchanged, because the result would be
// 257 characters long.
TEST(PathForms, RootsAndTrailingSeparator) {
    EXPECT_EQ(util_path_is_root("/"), 1);
    EXPECT_EQ(util_path_is_root("/a"), 0);
    EXPECT_EQ(util_path_is_root(""), 0);
    EXPECT_EQ(util_path_has_drive_root("/a/b"), 1);
    EXPECT_EQ(util_path_has_drive_root("a/b"), 0);
    EXPECT_EQ(util_path_has_drive_root(nullptr), 0);
    EXPECT_EQ(util_path_is_drive_root("/"), 1);

    char p[300] = "/";
    util_path_drop_trailing_sep(p);
    EXPECT_STREQ(p, "/");
    strcpy(p, "/data/");
    util_path_drop_trailing_sep(p);
    EXPECT_STREQ(p, "/data");
    EXPECT_EQ(util_path_add_trailing_sep(p), 1);
    EXPECT_STREQ(p, "/data/");
    EXPECT_EQ(util_path_add_trailing_sep(p), 1);
    EXPECT_STREQ(p, "/data/");
    strcpy(p, "/");
    EXPECT_EQ(util_path_add_trailing_sep(p), 1);
    EXPECT_STREQ(p, "/");
    std::string longp(256, 'a');
    strcpy(p, longp.c_str());
    EXPECT_EQ(util_path_add_trailing_sep(p), 0);
    EXPECT_EQ(strlen(p), 256u);
}

// The split happens at the last separator, but a separator at index 0 does not count as a folder,
// so "/b" gives an empty folder and the name "/b". Inputs that fail the file-name rules fail here
// too: "", "a/" and "a//b". The outputs are checked only when the call succeeds.
TEST(PathSplit, FolderAndName) {
    struct Case {
        const char* path;
        int ok;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/a/b.txt", 1, "/a", "b.txt"},
        {"a/b/c.bak", 1, "a/b", "c.bak"},
        {"b", 1, "", "b"},
        {"/b", 1, "", "/b"},  // a separator in first place is no folder
        {"", 0, "", ""},
        {"a/", 0, "", ""},
        {"a//b", 0, "", ""},
    };
    for (const Case& c : cases) {
        char folder[UTIL_PATH_MAX + 1] = "x", name[UTIL_PATH_MAX + 1] = "x";
        EXPECT_EQ(util_path_split(c.path, folder, name), c.ok) << c.path;
        if (c.ok) {
            EXPECT_STREQ(folder, c.folder) << c.path;
            EXPECT_STREQ(name, c.name) << c.path;
        }
    }
}

// util_strlen_safe treats null as length 0. util_strlcpy returns 0 when it has to cut the text but
// still writes a terminated prefix: a 4-byte buffer gets "hel". It returns 1 when the whole text
// fits.
TEST(Strings, CompareCopyAndSubstrings) {
    EXPECT_EQ(util_strlen_safe(nullptr), 0u);
    EXPECT_EQ(util_strlen_safe("abc"), 3u);
    EXPECT_EQ(util_stricmp("Backup_A", "bACKUP_a"), 0);
    EXPECT_LT(util_stricmp("abc", "abd"), 0);
    EXPECT_GT(util_stricmp("abcd", "ABC"), 0);
    // only ASCII letters fold
    EXPECT_NE(util_stricmp("\xc3\xa9", "\xc3\x89"), 0);

    char d[16];
    EXPECT_EQ(util_str_copy(d, "hello"), d);
    EXPECT_STREQ(d, "hello");
    EXPECT_EQ(util_strlcpy(d, 4, "hello"), 0);
    EXPECT_STREQ(d, "hel");
    EXPECT_EQ(util_strlcpy(d, sizeof d, "hello"), 1);

    // Positions count from 1, and a negative position counts from the end, so -2 gives "ef". A
    // count of 0 takes the rest of the text. Position 0, a negative count, or a range past the end
    // (5 + 3 over 6 characters) fails and leaves the output unchanged.
    struct Sub {
        int pos, count, ok;
        const char* want;
    } subs[] = {
        {2, 3, 1, "bcd"}, {-2, 2, 1, "ef"}, {5, 3, 0, ""}, {0, 1, 0, ""},
        {1, -1, 0, ""},   {1, 0, 1, "abcdef"}, {-1, 1, 1, "f"}, {6, 1, 1, "f"},
    };
    for (const Sub& s : subs) {
        char out[16] = "unchanged";
        EXPECT_EQ(util_substr("abcdef", s.pos, s.count, out, sizeof out), s.ok) << s.pos << "," << s.count;
        EXPECT_STREQ(out, s.ok ? s.want : "unchanged");
    }
    char small[3];
    // "bcd" and its terminator need 4 bytes, so a 3-byte buffer fails.
    EXPECT_EQ(util_substr("abcdef", 1, 3, small, sizeof small), 0);

    // Each quote is doubled. "it's 'x'" has 8 characters and 3 quotes, so the result is 11
    // characters plus the terminator, which fits in 16 bytes. Eight quotes become 16 characters
    // plus the terminator, which does not fit, so the call returns 0.
    char q[16];
    EXPECT_EQ(util_str_double_char("it's 'x'", q, sizeof q, '\''), 1);
    EXPECT_STREQ(q, "it''s ''x''");
    EXPECT_EQ(util_str_double_char("''''''''", q, sizeof q, '\''), 0);
}

// The version packs as first field << 24, second << 16, third << 8, plus the fourth. The fourth
// field must be followed by '-', and the leading 'V' is optional. A build of 300 keeps its low 8
// bits, 300 - 256 = 44. A second field of 100, a build of 10000, non-digits or a wrong separator
// give 0. Empty fields count as zero, so "V..2.1-" gives (2 << 8) + 1.
TEST(Version, ParseTable) {
    const u32 own = (6u << 24) + (2u << 8) + 59u;
    struct Case {
        const char* text;
        u32 expect;
    } cases[] = {
        {"V6.0.2.59-Build(2010.03.02)", own},
        {"6.0.2.59-Build(2010.03.02)", own},
        {"V6.0.2.59", 0},
        {"V6.100.2.59-x", 0},
        {"V6.0.2.300-x", (6u << 24) + (2u << 8) + 44u},
        {"V6.0.2.10000-x", 0},
        {"V5.6.0.57-", (5u << 24) + (6u << 16) + 57u},
        {"V..2.1-", (2u << 8) + 1u},
        {"V6.0.2a.59-", 0},
        {"V6.0-2.59-", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(util_version_parse(c.text), c.expect) << c.text;
    EXPECT_EQ(util_version_own(), own);
    EXPECT_EQ(util_version_parse(nullptr), 0u);
}

}  // namespace
