/*
 * Holds the process-wide page size, 4096 bytes unless set otherwise.
 */
#include "util/util_globals.h"

u32 g_page_size = 4096;
