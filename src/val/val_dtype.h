// SQL type descriptors and the typing rules on them: the result type of two
// operands, the common type of several branches, class defaults, display
// lengths and precisions.
#pragma once

#include "os/os_types.h"
#include "val/val_type.h"

// Two operand types that cannot be combined.
inline constexpr i32 DTYPE_ERR_COMBINE = -2520;

struct dtype_t {
    u32 code;
    // Declared length (bits for VARBIT); the precision for DEC and DEC8.
    u32 length;
    // Scale for DEC, DEC8, TIME and TIMESTAMP; the interval type word for
    // the two interval codes; 0 otherwise.
    u32 scale;
    // 1 when a DEC's precision and scale follow the value.
    u32 flag;
    // Object-type identity, compared only for code 40.
    u32 extra;
};

// Tables indexed by type code 0 to 22: the result type of row (left) and
// column (right), the stored length of fixed-length results, and the
// precision that the typing rules count.
extern const i32 dtype_result_matrix[VAL_TYPE_TABLE_COUNT * VAL_TYPE_TABLE_COUNT];
extern const u32 dtype_result_len[VAL_TYPE_TABLE_COUNT];
extern const u32 dtype_precision_table[VAL_TYPE_TABLE_COUNT];

// 0, or DTYPE_ERR_COMBINE with out->code 30.
i32 dtype_result_type(const dtype_t* left, const dtype_t* right, dtype_t* out);
// mode 1 asks for the class default of the common type.
void dtype_merge(const dtype_t* a, const dtype_t* b, dtype_t* out, u32 mode);
// One operand is DEC8; both records may have their code rewritten to DEC.
void dtype_merge_dec8(dtype_t* a, dtype_t* b, dtype_t* out);
dtype_t dtype_union(dtype_t a, dtype_t b, u32 mode);
dtype_t dtype_class_default(const dtype_t* d);
int dtype_char_is_varying(u32 code, u32 length);
u32 dtype_display_len(const dtype_t* d);
u32 dtype_precision(const dtype_t* d);
int dtype_same_object_type(const dtype_t* a, const dtype_t* b);
int dtype_is_char(u32 code);
int dtype_desc_is_char(const dtype_t* d);
int dtype_equal(dtype_t a, dtype_t b);
int dtype_equal_fields(u32 code_a, u32 length_a, u32 scale_a, u32 code_b, u32 length_b, u32 scale_b);
