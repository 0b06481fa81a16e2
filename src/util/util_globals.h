// Process-wide storage sizes, taken from the system control file at start.
#pragma once

#include "os/os_types.h"

// Bytes per data page; every page of every data file has this size.
extern u32 g_page_size;
