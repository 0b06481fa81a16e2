// Whether the redo log subsystem runs in this process. Only the server
// engine starts it; the library's own entry points never do.
#pragma once

#include "os/os_types.h"

// 1 while the redo log subsystem is started. The redo log start sets it and
// its stop clears it; nothing else writes it.
extern volatile u32 rlog3_sys_running;

// 1 when the redo log subsystem runs, else 0.
int rlog3_sys_present();
