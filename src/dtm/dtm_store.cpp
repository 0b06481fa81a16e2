/*
 * Converts the unpacked date-time record to and from its packed storage bytes, and interval
 * records to and from fixed little-endian layouts. dtm_datetime_pack and dtm_datetime_unpack pick
 * the store and load helpers by SQL type code. A DATETIME is its 3-byte date part followed by its
 * 5-byte time part at DTM_PACKED_TIME_OFFSET. The field-level bit work is left to the dtm_packed
 * setters, getters and builders.
 */
#include "dtm/dtm_store.h"

#include <cstring>

#include "dtm/dtm_packed.h"
#include "util/util_byte.h"

namespace {

// Reads the microsecond through the record's getter, so callers never touch the three-byte usec
// array directly.
u32 usec_of(dtm_datetime_t dt) { return static_cast<u32>(dtm_datetime_get_microsecond(dt)); }

// Stores a microsecond of up to 24 bits as three bytes, lowest first. Any bits above bit 23 are
// dropped: 0x0F4240 (1000000) becomes usec = {0x40, 0x42, 0x0F}.
void usec_put(dtm_datetime_t* dt, u32 us) {
    dt->usec[0] = static_cast<u8>(us & 0xFF);
    dt->usec[1] = static_cast<u8>((us >> 8) & 0xFF);
    dt->usec[2] = static_cast<u8>((us >> 16) & 0xFF);
}

}  // namespace

// Any code other than DATE or TIME, an unknown one included, gets the full packed size.
i32 dtm_type_storage_size(i32 type) {
    if (type == DTM_TYPE_DATE) return DTM_PACKED_DATE_SIZE;
    if (type == DTM_TYPE_TIME) return DTM_PACKED_TIME_SIZE;
    return DTM_PACKED_SIZE;
}

// Signed fields go through u32, so a negative count is written as its two's complement bit
// pattern, and dtm_interval_ym_read's cast back to i32 restores it.
void dtm_interval_ym_write(const dtm_interval_ym_t* iv, u8* out) {
    if (iv == nullptr || out == nullptr) return;
    le_write_u32(out, static_cast<u32>(iv->years));
    le_write_u32(out + 4, static_cast<u32>(iv->months));
    le_write_u32(out + 8, iv->type);
}

// On null arguments nothing is read and out, possibly null, is returned unchanged.
dtm_interval_ym_t* dtm_interval_ym_read(dtm_interval_ym_t* out, const u8* data) {
    if (out == nullptr || data == nullptr) return out;
    out->years = static_cast<i32>(le_read_u32(data));
    out->months = static_cast<i32>(le_read_u32(data + 4));
    out->type = le_read_u32(data + 8);
    return out;
}

// Same scheme as the year-month writer, with six words at 4-byte steps.
void dtm_interval_dt_write(const dtm_interval_dt_t* iv, u8* out) {
    if (iv == nullptr || out == nullptr) return;
    le_write_u32(out, static_cast<u32>(iv->days));
    le_write_u32(out + 4, static_cast<u32>(iv->hours));
    le_write_u32(out + 8, static_cast<u32>(iv->minutes));
    le_write_u32(out + 12, static_cast<u32>(iv->seconds));
    le_write_u32(out + 16, static_cast<u32>(iv->microseconds));
    le_write_u32(out + 20, iv->type);
}

dtm_interval_dt_t* dtm_interval_dt_read(dtm_interval_dt_t* out, const u8* data) {
    if (out == nullptr || data == nullptr) return out;
    out->days = static_cast<i32>(le_read_u32(data));
    out->hours = static_cast<i32>(le_read_u32(data + 4));
    out->minutes = static_cast<i32>(le_read_u32(data + 8));
    out->seconds = static_cast<i32>(le_read_u32(data + 12));
    out->microseconds = static_cast<i32>(le_read_u32(data + 16));
    out->type = le_read_u32(data + 20);
    return out;
}

// Only the date fields are written. The time bytes of a DATETIME are left to
// dtm_datetime_store_time.
void dtm_datetime_store_date(dtm_datetime_t dt, u8* out) {
    if (out == nullptr) return;
    dtm_packed_date_set_year(out, dt.year);
    dtm_packed_date_set_month(out, dt.month);
    dtm_packed_date_set_day(out, dt.day);
}

void dtm_datetime_store_time(dtm_datetime_t dt, u8* out) {
    if (out == nullptr) return;
    dtm_packed_time_set_hour(out, dt.hour);
    dtm_packed_time_set_minute(out, dt.minute);
    dtm_packed_time_set_second(out, dt.second);
    dtm_packed_time_set_microsecond(out, usec_of(dt));
    // The three bits above the microsecond are always zero.
    out[DTM_PACKED_TIME_SIZE - 1] &= 0x1F;
}

// Date part first at out, then the time part at its fixed offset. Both helpers write only their
// own bytes.
void dtm_datetime_store_datetime(dtm_datetime_t dt, u8* out) {
    if (out == nullptr) return;
    dtm_datetime_store_date(dt, out);
    dtm_datetime_store_time(dt, out + DTM_PACKED_TIME_OFFSET);
}

// The getter reports u32 fields, which are narrowed here: the year to u16, the month and day to
// u8.
void dtm_datetime_load_date(dtm_datetime_t* out, const u8* data) {
    if (out == nullptr || data == nullptr) return;
    u32 y, m, d;
    dtm_packed_date_get_fields(data, &y, &m, &d);
    out->year = static_cast<u16>(y);
    out->month = static_cast<u8>(m);
    out->day = static_cast<u8>(d);
}

// Fields not loaded keep what out already held. dtm_datetime_unpack relies on this for the date of
// a TIME.
void dtm_datetime_load_time(dtm_datetime_t* out, const u8* data) {
    if (out == nullptr || data == nullptr) return;
    u32 h, mi, s, us;
    dtm_packed_time_get_fields(data, &h, &mi, &s, &us);
    out->hour = static_cast<u8>(h);
    out->minute = static_cast<u8>(mi);
    out->second = static_cast<u8>(s);
    usec_put(out, us);
}

// Fills date and time from one 8-byte buffer, the time read at the same offset
// dtm_datetime_store_datetime wrote it.
void dtm_datetime_load_datetime(dtm_datetime_t* out, const u8* data) {
    if (out == nullptr || data == nullptr) return;
    dtm_datetime_load_date(out, data);
    dtm_datetime_load_time(out, data + DTM_PACKED_TIME_OFFSET);
}

// An unknown type writes nothing. A null out is caught inside each store helper.
void dtm_datetime_pack(dtm_datetime_t dt, i32 type, u8* out) {
    if (type == DTM_TYPE_DATETIME)
        dtm_datetime_store_datetime(dt, out);
    else if (type == DTM_TYPE_DATE)
        dtm_datetime_store_date(dt, out);
    else if (type == DTM_TYPE_TIME)
        dtm_datetime_store_time(dt, out);
}

// The record is zeroed first, so a DATE keeps 00:00:00.000000. A null data or an unknown type
// yields the all-zero record.
dtm_datetime_t dtm_datetime_unpack(dtm_datetime_t* out, const u8* data, i32 type) {
    dtm_datetime_t v;
    memset(&v, 0, sizeof v);
    if (data != nullptr) {
        if (type == DTM_TYPE_DATETIME) {
            dtm_datetime_load_datetime(&v, data);
        } else if (type == DTM_TYPE_DATE) {
            dtm_datetime_load_date(&v, data);
        } else if (type == DTM_TYPE_TIME) {
            // The date of a TIME is set before loading, because dtm_datetime_load_time writes only
            // the time fields.
            v.year = 1900;
            v.month = 1;
            v.day = 1;
            dtm_datetime_load_time(&v, data);
        }
    }
    if (out != nullptr) *out = v;
    return v;
}

// DATETIME is built into a dtm_packed_t and then serialized. DATE and TIME builders write straight
// into out.
void dtm_datetime_pack_via_builders(dtm_datetime_t dt, i32 type, u8* out) {
    if (out == nullptr) return;
    if (type == DTM_TYPE_DATETIME) {
        dtm_packed_t v;
        dtm_packed_build(&v, dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, usec_of(dt));
        dtm_packed_write(out, &v);
    } else if (type == DTM_TYPE_DATE) {
        dtm_packed_date_build(out, dt.year, dt.month, dt.day);
    } else if (type == DTM_TYPE_TIME) {
        dtm_packed_time_build(out, dt.hour, dt.minute, dt.second, usec_of(dt));
    }
}

// The words are laid out low byte first in a buffer of the record's size, then copied bytewise
// into the record: byte i of the record comes from word i/4.
dtm_datetime_t dtm_datetime_from_words(dtm_datetime_t* out, u32 w0, u32 w1, u32 w2) {
    u8 b[sizeof(dtm_datetime_t)];
    le_write_u32(b, w0);
    le_write_u32(b + 4, w1);
    le_write_u32(b + 8, w2);
    dtm_datetime_t v;
    memcpy(&v, b, sizeof v);
    if (out != nullptr) *out = v;
    return v;
}
