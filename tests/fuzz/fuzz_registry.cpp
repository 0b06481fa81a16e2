#include <map>
#include <string>

#include "fuzz_target.h"

std::map<std::string, zt_fuzz_fn>& zt_fuzz_registry() {
    static std::map<std::string, zt_fuzz_fn> r;
    return r;
}

int zt_fuzz_register(const char* name, zt_fuzz_fn fn) {
    zt_fuzz_registry()[name] = fn;
    return 1;
}
