// Storage forms of the date-time values: the unpacked record moved to and
// from the packed DATE (3 bytes), TIME (5 bytes) and DATETIME (8 bytes) by
// SQL type code, and the stored interval records.
//
// Interval records are stored field by field as little-endian u32, negative
// fields as their two's complement:
//   year-month, 12 bytes: years at 0, months at 4, type word at 8
//   day-time, 24 bytes:   days at 0, hours at 4, minutes at 8, seconds at 12,
//                         microseconds at 16, type word at 20
#pragma once

#include "dtm/dtm_datetime.h"
#include "dtm/dtm_interval.h"
#include "os/os_types.h"

inline constexpr u32 DTM_INTERVAL_YM_STORED_SIZE = 12;
inline constexpr u32 DTM_INTERVAL_DT_STORED_SIZE = 24;

// 3 for DATE, 5 for TIME, 8 for any other type.
i32 dtm_type_storage_size(i32 type);

// The stored interval records. The readers return out.
void dtm_interval_ym_write(const dtm_interval_ym_t* iv, u8* out);
dtm_interval_ym_t* dtm_interval_ym_read(dtm_interval_ym_t* out, const u8* data);
void dtm_interval_dt_write(const dtm_interval_dt_t* iv, u8* out);
dtm_interval_dt_t* dtm_interval_dt_read(dtm_interval_dt_t* out, const u8* data);

// Writes 8, 3 or 5 bytes for DTM_TYPE_DATETIME, DTM_TYPE_DATE or
// DTM_TYPE_TIME, nothing for another type. Each field keeps only the bits of
// its width, so no field spills into its neighbour.
void dtm_datetime_pack(dtm_datetime_t dt, i32 type, u8* out);
// Reads a stored value of the type (each field masked to its width) into out
// and returns it: a DATE has the time 00:00:00.000000, a TIME the date
// 1900-01-01, another type the all-zero record. out may be null.
dtm_datetime_t dtm_datetime_unpack(dtm_datetime_t* out, const u8* data, i32 type);

// The parts of the pack and the unpack: a whole DATETIME, its date part and
// its time part.
void dtm_datetime_store_datetime(dtm_datetime_t dt, u8* out);
void dtm_datetime_store_date(dtm_datetime_t dt, u8* out);
void dtm_datetime_store_time(dtm_datetime_t dt, u8* out);
void dtm_datetime_load_datetime(dtm_datetime_t* out, const u8* data);
void dtm_datetime_load_date(dtm_datetime_t* out, const u8* data);
void dtm_datetime_load_time(dtm_datetime_t* out, const u8* data);

// No caller in this system.
// Packs through the packed builders: a DATETIME as 8 bytes, a DATE as its
// 3-byte date part, a TIME as its 5-byte time part, nothing for another type.
void dtm_datetime_pack_via_builders(dtm_datetime_t dt, i32 type, u8* out);
// The record from the three 32-bit words in which it is passed by value
// (bytes 0-3 in w0, low byte first); written to out when out is not null.
dtm_datetime_t dtm_datetime_from_words(dtm_datetime_t* out, u32 w0, u32 w1, u32 w2);
