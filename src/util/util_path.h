// Path syntax, path helpers, small string helpers and version texts.
#pragma once

#include "os/os_types.h"

// Longest path the system accepts, in characters.
inline constexpr u32 UTIL_PATH_MAX = 256;

// The library's own version text.
inline constexpr const char UTIL_VERSION_OWN_TEXT[] = "V6.0.2.59-Build(2010.03.02)";

extern const char* const util_reserved_names[22];

int util_path_is_valid(const char* path, int check_last);
int util_path_check_components(const char* path, int check_last);
int util_path_char_is_valid(u8 c);
int util_name_is_reserved(const char* name);

int util_path_is_root(const char* path);
int util_path_has_drive_root(const char* path);
int util_path_is_drive_root(const char* path);

void util_path_drop_trailing_sep(char* path);
int util_path_add_trailing_sep(char* path);
// folder_out and name_out must each hold UTIL_PATH_MAX + 1 bytes.
int util_path_split(const char* path, char* folder_out, char* name_out);

u32 util_strlen_safe(const char* text);
int util_stricmp(const char* a, const char* b);
char* util_str_copy(char* destination, const char* source);
// Copies at most capacity - 1 bytes and always terminates; 1 when it all fit.
int util_strlcpy(char* destination, u32 capacity, const char* source);
int util_substr(const char* source, i32 position, i32 count, char* destination, u32 capacity);
int util_str_double_char(const char* source, char* destination, u32 capacity, char c);

u32 util_version_parse(const char* text);
u32 util_version_own();
