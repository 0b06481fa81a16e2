// Values for tests of code that reads val_t: each built from a header and
// literal data bytes, the bytes in a block of exactly their size (malloc of
// the data length, 0 included), so that AddressSanitizer reports a byte read
// past a value's data. The set owns its descriptors and blocks.
#pragma once

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dtm/dtm_datetime.h"
#include "dtm/dtm_store.h"
#include "util/util_byte.h"
#include "val/val_copy.h"
#include "val/val_dec.h"
#include "val/val_value.h"

namespace zt_test {

// LC_NUMERIC set to a locale whose decimal mark is a comma for the scope,
// and set back after it. The build tree holds one (ZT_TEST_LOCALE_DIR, read
// through LOCPATH); name is null only when the build could not make it, and
// a built one that does not load fails the test instead of skipping it.
class CommaLocale {
public:
    CommaLocale() : saved_(setlocale(LC_NUMERIC, nullptr)) {
#ifdef ZT_TEST_LOCALE_DIR
        const char* old = getenv("LOCPATH");
        had_path_ = old != nullptr;
        if (had_path_) old_path_ = old;
        setenv("LOCPATH", ZT_TEST_LOCALE_DIR, 1);
        name = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : nullptr;
        EXPECT_NE(name, nullptr) << "the locale built in " ZT_TEST_LOCALE_DIR " does not load";
#else
        for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
            if (setlocale(LC_NUMERIC, n) != nullptr) {
                name = n;
                break;
            }
#endif
    }
    ~CommaLocale() {
        setlocale(LC_NUMERIC, saved_.c_str());
#ifdef ZT_TEST_LOCALE_DIR
        if (had_path_)
            setenv("LOCPATH", old_path_.c_str(), 1);
        else
            unsetenv("LOCPATH");
#endif
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    const char* name = nullptr;

private:
    std::string saved_;
    std::string old_path_;
    bool had_path_ = false;
};

class ValueSet {
public:
    ValueSet() = default;
    ValueSet(const ValueSet&) = delete;
    ValueSet& operator=(const ValueSet&) = delete;
    ~ValueSet() {
        for (void* p : blocks_) free(p);
    }

    // A block of exactly n bytes owned by the set.
    u8* block(size_t n) {
        void* p = malloc(n);
        blocks_.push_back(p);
        return static_cast<u8*>(p);
    }

    // The header and exactly these data bytes.
    val_t* raw(u32 type, u32 decl_len, u32 scale, const std::string& bytes, u32 flag = 0) {
        val_t* v = header(type, decl_len, scale, flag);
        v->data = block(bytes.size());
        if (!bytes.empty()) memcpy(v->data, bytes.data(), bytes.size());
        v->data_len = static_cast<u16>(bytes.size());
        return v;
    }
    val_t* raw(u32 type, u32 decl_len, u32 scale, std::initializer_list<u8> bytes, u32 flag = 0) {
        return raw(type, decl_len, scale, std::string(bytes.begin(), bytes.end()), flag);
    }

    // A NULL, MIN or MAX of the type, without data.
    val_t* sentinel(u32 type, u16 len, u32 decl_len = 0) {
        val_t* v = header(type, decl_len, 0, 0);
        v->data_len = len;
        return v;
    }

    // A value with a data length but no data pointer.
    val_t* header_only(u32 type, u16 len = 4) {
        val_t* v = header(type, 0, 0, 0);
        v->data_len = len;
        return v;
    }

    // A value without data whose buffer holds exactly n bytes, for stores
    // and conversions to write into.
    val_t* dest(u32 type, u32 decl_len, u32 scale, u32 n) {
        val_t* v = header(type, decl_len, scale, 0);
        v->data = block(n);
        v->data_len = 0;
        return v;
    }

    // Integers in their own width: TINYINT, SMALLINT, INTEGER, BIGINT, BIT.
    val_t* integer(i64 n, u32 type = VAL_TYPE_INTEGER) {
        u8 b[8];
        le_write_u64(b, static_cast<u64>(n));
        u32 width = type == VAL_TYPE_BIGINT ? 8 : type == VAL_TYPE_INTEGER ? 4 : type == VAL_TYPE_SMALLINT ? 2 : 1;
        return raw(type, 0, 0, std::string(reinterpret_cast<char*>(b), width));
    }
    val_t* bigint(i64 n) { return integer(n, VAL_TYPE_BIGINT); }

    // Character values: CHAR blank-padded to its declared length, the
    // others as given.
    val_t* text(u32 type, u32 decl_len, const std::string& s) {
        std::string t = s;
        if (type == VAL_TYPE_CHAR && t.size() < decl_len) t.append(decl_len - t.size(), ' ');
        return raw(type, decl_len, 0, t);
    }
    val_t* varchar(const std::string& s, u32 decl_len = 100) { return text(VAL_TYPE_VARCHAR, decl_len, s); }

    // A DEC(p, s) of plain text, stored by val_store_dec.
    val_t* dec(const char* t, u32 p, u32 s, u32 flag = 0) {
        dec_t d;
        if (dec_from_text(t, static_cast<u32>(strlen(t)), &d) < 0) return nullptr;
        val_t* v = dest(VAL_TYPE_DEC, p, s, val_type_fixed_len(VAL_TYPE_DEC, p));
        v->flag = static_cast<u8>(flag);
        if (val_store_dec(v, &d) != 0) return nullptr;
        return v;
    }
    // A DEC8(p, s) holding the scaled integer.
    val_t* dec8(i64 scaled, u32 p, u32 s, u32 flag = 0) {
        u8 b[8];
        le_write_u64(b, static_cast<u64>(scaled));
        return raw(VAL_TYPE_DEC8, p, s, std::string(reinterpret_cast<char*>(b), 8), flag);
    }
    val_t* real(float f) {
        u8 b[4];
        val_write_real_be(b, f);
        return raw(VAL_TYPE_REAL, 0, 0, std::string(reinterpret_cast<char*>(b), 4));
    }
    val_t* flt(double d) {
        u8 b[8];
        val_write_float_be(b, d);
        return raw(VAL_TYPE_FLOAT, 0, 0, std::string(reinterpret_cast<char*>(b), 8));
    }
    // DATE, TIME or TIMESTAMP of the fields.
    val_t* datetime(u32 type, i32 y, i32 mo, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 us = 0) {
        dtm_datetime_t f;
        memset(&f, 0, sizeof f);
        f.year = static_cast<u16>(y);
        f.month = static_cast<u8>(mo);
        f.day = static_cast<u8>(d);
        f.hour = static_cast<u8>(h);
        f.minute = static_cast<u8>(mi);
        f.second = static_cast<u8>(s);
        f.usec[0] = static_cast<u8>(us);
        f.usec[1] = static_cast<u8>(us >> 8);
        f.usec[2] = static_cast<u8>(us >> 16);
        u8 b[8];
        dtm_datetime_pack(f, static_cast<i32>(type), b);
        return raw(type, 0, 0, std::string(reinterpret_cast<char*>(b), dtm_type_storage_size(static_cast<i32>(type))));
    }
    // In-row LOB data of a BLOB or TEXT: 01, the length, the bytes.
    val_t* lob(u32 type, const std::string& bytes, bool handle = false) {
        std::string d(5, '\0');
        d[0] = 1;
        le_write_u32(&d[1], static_cast<u32>(bytes.size()));
        d += bytes;
        val_t* v = raw(type, 0, 0, d);
        if (handle) v->data_len = VAL_LEN_LOB_HANDLE;
        return v;
    }

    // A destination whose buffer holds exactly what an operator or a CAST
    // may write: the type's stored length, or with flag 1 its largest data
    // length (the header is then the result's to set).
    val_t* out(u32 type, u32 decl_len = 0, u32 scale = 0, u32 flag = 0) {
        const u32 n = flag == 1 ? val_type_max_len(type) : val_type_stored_len(type, decl_len);
        val_t* v = dest(type, decl_len, scale, n);
        v->flag = static_cast<u8>(flag);
        return v;
    }

    // Intervals of a type word (dtm_interval_type_make).
    val_t* ym(i32 years, i32 months, u32 type) {
        dtm_interval_ym_t iv{years, months, type};
        u8 b[DTM_INTERVAL_YM_STORED_SIZE];
        dtm_interval_ym_write(&iv, b);
        return raw(VAL_TYPE_INTERVAL_YM, 0, type, std::string(reinterpret_cast<char*>(b), sizeof b));
    }
    val_t* dt(i32 days, i32 hours, i32 minutes, i32 seconds, i32 usec, u32 type) {
        dtm_interval_dt_t iv{days, hours, minutes, seconds, usec, type};
        u8 b[DTM_INTERVAL_DT_STORED_SIZE];
        dtm_interval_dt_write(&iv, b);
        return raw(VAL_TYPE_INTERVAL_DT, 0, type, std::string(reinterpret_cast<char*>(b), sizeof b));
    }

private:
    val_t* header(u32 type, u32 decl_len, u32 scale, u32 flag) {
        values_.push_back(std::make_unique<val_t>());
        val_t* v = values_.back().get();
        memset(v, 0, sizeof *v);
        val_header_set(v, decl_len, val_header_word1(scale, type, flag));
        return v;
    }

    std::vector<std::unique_ptr<val_t>> values_;
    std::vector<void*> blocks_;
};

}  // namespace zt_test
