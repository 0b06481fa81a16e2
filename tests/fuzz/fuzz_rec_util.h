// The record layouts the record fuzz targets read bytes with: one per
// column kind and their mixes, with and without a fixed prefix, offset cache,
// cipher streams and key parts. Built once per process in a heap that lives
// as long as it.
#pragma once

#include <vector>

#include "../dta/rec_test_util.h"

namespace zt_fuzz_rec {

using zt_rec_test::col_t;

struct layouts_t {
    zt_rec_test::Kit kit;
    ceng_stream_t plain_trailer;   // trailer, no digest
    ceng_stream_t digest_trailer;  // both
    ceng_stream_t digest_only;     // digest, no trailer
    std::vector<tuple_t*> all;
};

inline layouts_t* layouts() {
    static layouts_t* l = [] {
        layouts_t* x = new layouts_t();
        x->plain_trailer = zt_rec_test::make_stream(false, true);
        x->digest_trailer = zt_rec_test::make_stream(true, true);
        x->digest_only = zt_rec_test::make_stream(true, false);
        auto& k = x->kit;
        auto add = [&](std::vector<col_t> cols, std::vector<u16> keys, u16 fixed_prefix) {
            tuple_t* t = k.tpl(cols, keys);
            if (fixed_prefix != TUPLE_FIXED_PREFIX_NONE) zt_rec_test::fill_cache(t, fixed_prefix);
            x->all.push_back(t);
            return t;
        };
        const std::vector<col_t> mixed = zt_rec_test::mixed_cols(&x->plain_trailer, &x->digest_trailer);
        add({{VAL_TYPE_INTEGER, 0, true}, {VAL_TYPE_VARCHAR, 10}, {VAL_TYPE_INTEGER}}, {0, 1}, TUPLE_FIXED_PREFIX_NONE);
        add(mixed, {0, 2}, TUPLE_FIXED_PREFIX_NONE);
        add(mixed, {0, 1, 3}, 2);
        add(mixed, {}, 0);
        add({{VAL_TYPE_BLOB}, {VAL_TYPE_TEXT, 0, false, &x->digest_trailer}, {VAL_TYPE_BLOB, 0, false, &x->digest_only},
             {VAL_TYPE_TEXT, 0, false, &x->plain_trailer}},
            {1}, TUPLE_FIXED_PREFIX_NONE);
        add({{VAL_TYPE_DEC, 5, true}, {VAL_TYPE_BIGINT, 0, true}, {VAL_TYPE_DEC, 38, true}, {VAL_TYPE_CHAR, 3, true},
             {VAL_TYPE_VARCHAR, 300, true}, {VAL_TYPE_INTEGER, 0, true, &x->digest_only}},
            {0, 1, 2}, TUPLE_FIXED_PREFIX_NONE);
        add({{VAL_TYPE_TIMESTAMP}, {VAL_TYPE_BINARY, 6}, {VAL_TYPE_INTEGER, 0, true}, {VAL_TYPE_VARCHAR, 8}},
            {TUPLE_ROWID_FIELD, 2}, 2);
        add({}, {}, TUPLE_FIXED_PREFIX_NONE);
        // A search layout whose records come through a clustered template.
        tuple_t* search = add({{VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 40}}, {0, 1}, TUPLE_FIXED_PREFIX_NONE);
        search->cluster_tpl = x->all[1];
        return x;
    }();
    return l;
}

}  // namespace zt_fuzz_rec
