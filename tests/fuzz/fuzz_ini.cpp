// The server INI file.
#include "fuzz_target.h"
#include "ini/ini.h"

ZT_FUZZ_TARGET(ini) {
    // Larger sizes would be cut short by the u32 cast below.
    if (size > 0xFFFFFFFFu) return 0;
    // Defaults are set on both sides, so each run starts from them.
    ini_defaults_set();
    ini_text_apply(reinterpret_cast<const char*>(data), static_cast<u32>(size));
    ini_defaults_set();
    return 0;
}
