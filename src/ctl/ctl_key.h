// Key sealing: the system key under the service RSA key pair in
// zt_service.prikey, each database key under the system key.
#pragma once

#include "ctl/ctl_catalog.h"
#include "os/os_types.h"

// The 48 bytes sealed into the system page: the key and its MD5 digest.
inline constexpr u32 CTL_SYS_KEY_PLAIN = 48;
// The service key file is never read when longer than this.
inline constexpr u32 CTL_KEY_FILE_MAX = 672;
// Only the owner may read the service key file.
inline constexpr u32 CTL_KEY_FILE_MODE = 0600;

int ctl_sys_key_seal(u8* page0, const char* key_path, const u8* key, u32 key_len);
int ctl_sys_key_unseal(const u8* page0, const char* key_path, u8* key_out, u32 capacity);
void ctl_sys_key_block_get(const u8* page0, u8* out);
int ctl_db_key_seal(u8* page0, const u8* sys_key, u32 sys_key_len, const u8* db_key, u32 db_key_len);
int ctl_db_key_unseal(const u8* page0, const u8* sys_key, u8* key_out, u32 capacity);
void ctl_db_key_block_get(const u8* page0, u8* out);
void ctl_db_key_copy(const ctl_db_t* db, u8* out);
// The caller holds a catalogue transaction.
int ctl_db_key_get(i32 db_id, u8* out, u32 capacity);
int ctl_db_key_set(i32 db_id, const u8* key);
int ctl_sys_key_replace(const u8* key);
