// SQL type codes. The value descriptor, the type descriptor and every stored
// column carry one of these in a byte or word; the numbers are stored on disk
// and must never change.
#pragma once

#include "os/os_types.h"

inline constexpr u32 VAL_TYPE_CHAR = 0;
// A CHAR kept without its trailing blanks; it reads as blank-padded.
inline constexpr u32 VAL_TYPE_CHAR_VARYING = 1;
inline constexpr u32 VAL_TYPE_VARCHAR = 2;
inline constexpr u32 VAL_TYPE_BIT = 3;
inline constexpr u32 VAL_TYPE_VARBIT = 4;
inline constexpr u32 VAL_TYPE_TINYINT = 5;
inline constexpr u32 VAL_TYPE_SMALLINT = 6;
inline constexpr u32 VAL_TYPE_INTEGER = 7;
inline constexpr u32 VAL_TYPE_BIGINT = 8;
inline constexpr u32 VAL_TYPE_DEC = 9;
inline constexpr u32 VAL_TYPE_REAL = 10;
inline constexpr u32 VAL_TYPE_FLOAT = 11;
inline constexpr u32 VAL_TYPE_BLOB = 12;
// No type at all.
inline constexpr u32 VAL_TYPE_NONE = 13;
inline constexpr u32 VAL_TYPE_DATE = 14;
inline constexpr u32 VAL_TYPE_TIME = 15;
inline constexpr u32 VAL_TYPE_TIMESTAMP = 16;
inline constexpr u32 VAL_TYPE_BINARY = 17;
inline constexpr u32 VAL_TYPE_VARBINARY = 18;
inline constexpr u32 VAL_TYPE_TEXT = 19;
inline constexpr u32 VAL_TYPE_INTERVAL_YM = 20;
inline constexpr u32 VAL_TYPE_INTERVAL_DT = 21;
// A DEC kept as a 64-bit integer scaled by its declared scale.
inline constexpr u32 VAL_TYPE_DEC8 = 22;
// The type of a bare NULL.
inline constexpr u32 VAL_TYPE_NULL = 30;
inline constexpr u32 VAL_TYPE_RESERVED31 = 31;
inline constexpr u32 VAL_TYPE_RESERVED32 = 32;
inline constexpr u32 VAL_TYPE_RESERVED33 = 33;
// An object type told apart by its identity word alone.
inline constexpr u32 VAL_TYPE_OBJECT_ID = 40;
inline constexpr u32 VAL_TYPE_OBJTYPE = 41;
inline constexpr u32 VAL_TYPE_REF = 42;
// A page address: u32 page number, u16 file id.
inline constexpr u32 VAL_TYPE_PAGE_ADDR = 51;
// Passes every type test.
inline constexpr u32 VAL_TYPE_ANY = 53;

// The per-type tables cover codes 0 to 22.
inline constexpr u32 VAL_TYPE_TABLE_COUNT = 23;
