// Digit forms for the decimal tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "val/val_dec.h"

namespace zt_test {

// The digit form of DEC(p, s) parsed from plain text; the test fails when
// the text does not parse.
inline dec_t make_dec(const char* text, u32 p, u32 s) {
    dec_t d;
    i32 st = dec_parse(&d, p, s, text, static_cast<u32>(strlen(text)));
    EXPECT_EQ(st, 0) << "cannot parse " << text;
    return d;
}

// The form's text, precision, scale, and a sign field that agrees with the text.
inline void expect_form(const dec_t& d, const char* text, u32 p, u32 s) {
    EXPECT_EQ(std::string(d.text), text);
    EXPECT_EQ(d.precision, p) << text;
    EXPECT_EQ(d.scale, s) << text;
    EXPECT_EQ(d.sign, d.text[0] == '+' ? 1u : 0u) << text;
}

}  // namespace zt_test
