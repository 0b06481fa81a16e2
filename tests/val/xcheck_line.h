// The line protocol of the cross-check drivers: a script writes one case a
// line, the driver answers each with one line, in order.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/os_types.h"

namespace zt_xcheck {

// The blank-separated words of a line (the line is cut in place).
inline std::vector<char*> split(char* line) {
    std::vector<char*> t;
    for (char* p = strtok(line, " \n"); p != nullptr; p = strtok(nullptr, " \n")) t.push_back(p);
    return t;
}

inline u32 num(const char* s) { return static_cast<u32>(strtoul(s, nullptr, 10)); }

// Two upper-case digits a byte.
inline std::string hex(const u8* p, u32 n) {
    std::string h;
    char b[4];
    for (u32 i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02X", p[i]);
        h += b;
    }
    return h;
}

// Answers every line of standard input with run's line ("?" for an empty one).
template <class F>
int serve(F run) {
    static char line[20000];
    std::string out;
    while (fgets(line, sizeof line, stdin) != nullptr) {
        std::vector<char*> t = split(line);
        out += t.empty() ? std::string("?") : run(t);
        out += '\n';
        if (out.size() > (1u << 16)) {
            fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace zt_xcheck
