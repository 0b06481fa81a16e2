// Catalogue start and stop, the temporary databases and the purge of
// dropped objects.
#pragma once

#include "ctl/ctl_catalog.h"
#include "os/os_types.h"

inline constexpr u16 CTL_TEMP_DB_ID_BASE = 0x8000;
inline constexpr char CTL_TEMP_DB_NAME_FORMAT[] = "TMPDB%03d";
inline constexpr char CTL_TEMP_GROUP_NAME[] = "PRIMARY";
inline constexpr char CTL_TEMP_PATH_DEFAULT[] = "ztdata";

int ctl_sys_start();
void ctl_sys_stop();
// 1 while the catalogue is started.
int ctl_sys_started();
int ctl_temp_dbs_create();
void ctl_purge(ctl_tx_t* tx, int all);
int ctl_purge_dropped();
