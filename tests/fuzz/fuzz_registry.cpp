/*
 * Holds the ordinary build's name-to-target map, which each target's static registration fills,
 * and sets up the shared catalogue latch and list once per process.
 */
#include <map>
#include <string>

#include "ctl/ctl_catalog.h"
#include "fuzz_target.h"

std::map<std::string, zt_fuzz_fn>& zt_fuzz_registry() {
    static std::map<std::string, zt_fuzz_fn> r;
    return r;
}

int zt_fuzz_register(const char* name, zt_fuzz_fn fn) {
    zt_fuzz_registry()[name] = fn;
    return 1;
}

void zt_fuzz_catalogue_ready() {
    static bool ready = false;
    if (ready) return;
    latch_spin_init(&ctl_catalogue_latch);
    util_list_init(&ctl_catalogue);
    ready = true;
}
