#include "rlog/rlog3_sys.h"

volatile u32 rlog3_sys_running = 0;

int rlog3_sys_present() { return rlog3_sys_running != 0 ? 1 : 0; }
