// The sample's table: the rows of its record pages, made by the index pages
// in mini-transactions on pages of the buffer pool, changed by deletes and
// inserts, and read back by decoding every record.
//
// Every used record page of a database holds rows of one table in key
// order. A row is a pure function of its page's address, its key and the
// LSN that inserted it, which its column 2 holds, so a reader regenerates
// it from what it decodes:
//   0 key     INTEGER, the leading column: (page mod 2^20) x 2048 + a local
//             number below 2048, so keys rise with the page and a page's
//             keys cannot be mistaken for another's
//   1 qty     INTEGER, compressible: small, medium, large and negative values
//   2 lsn     BIGINT, compressible
//   3 price   DEC(12,2), compressible, zero now and then
//   4 day     DATE
//   5 code    CHAR(12)
//   6 text    VARCHAR(120): vocabulary text or random bytes, by the share
//             of compressible text the server was made or changed with
//   7 note    VARCHAR(24), NULL in a quarter of the rows
//   8 secret  VARCHAR(40), enciphered by the crypto engine under the
//             default key: "zt-secret:" and hex digits, never in clear
// Row ids are unique and 3 to 6 bytes wide: the page, the local number and
// the file (group x 64 + file) packed into u, then u itself (below 2^24),
// 2^31 | u, 2^39 | u or 2^47 | u, by a draw, each only when u fits below it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/ceng.h"
#include "crypto/cipher.h"
#include "dta/dta_layout.h"
#include "dta/fspace.h"
#include "dta/ipage.h"
#include "dta/rec.h"
#include "dta/rec_decode.h"
#include "dta/tuple.h"
#include "dta/vslot.h"
#include "dtm/dtm_store.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "sample_int.h"
#include "util/util_arena.h"
#include "val/val_dec.h"
#include "val/val_dec_packed.h"
#include "val/val_type.h"

namespace {

constexpr u32 KEY_LOCAL_BITS = 11;
constexpr u32 KEY_LOCAL_LIMIT = 1u << KEY_LOCAL_BITS;
constexpr u32 KEY_PAGE_MASK = (1u << 20) - 1;
constexpr u32 TEXT_MAX = 120;
constexpr u32 NOTE_MAX = 24;
constexpr u32 SECRET_MAX = 40;
constexpr u32 CODE_LEN = 12;
constexpr u32 PRICE_PREC = 12, PRICE_SCALE = 2;
constexpr u64 ROW_STREAM = 0x726F7773;

struct column_t {
    u32 type;
    u32 decl;
    u32 scale;
    bool comp;
    bool cipher;
};

const column_t COLUMNS[SAMPLE_COLS] = {
    {VAL_TYPE_INTEGER, 0, 0, false, false}, {VAL_TYPE_INTEGER, 0, 0, true, false},
    {VAL_TYPE_BIGINT, 0, 0, true, false},   {VAL_TYPE_DEC, PRICE_PREC, PRICE_SCALE, true, false},
    {VAL_TYPE_DATE, 0, 0, false, false},    {VAL_TYPE_CHAR, CODE_LEN, 0, false, false},
    {VAL_TYPE_VARCHAR, TEXT_MAX, 0, false, false}, {VAL_TYPE_VARCHAR, NOTE_MAX, 0, false, false},
    {VAL_TYPE_VARCHAR, SECRET_MAX, 0, false, true},
};

const char* const WORDS[] = {"account", "balance", "customer", "order",  "invoice", "shipped", "pending", "total",
                             "amount",  "region",  "north",    "south",  "east",    "west",    "product", "quantity",
                             "price",   "discount", "status",  "active", "closed",  "supplier", "warehouse", "date"};

struct table_t {
    int users = 0;
    arena_t* heap = nullptr;
    tuple_t* tpl = nullptr;
    ceng_engine_t engine;
    ceng_stream_t stream;
};

table_t g_table;

}  // namespace

// ---------------------------------------------------------------------------
// The table

int sample_table_open() {
    table_t* t = &g_table;
    if (t->users++ > 0) return 0;
    memset(&t->engine, 0, sizeof t->engine);
    int ok = ceng_engine_load(&t->engine, CENG_DEFAULT_ENGINE_FILE) && ceng_engine_start(&t->engine);
    if (ok) {
        ceng_stream_init(&t->stream);
        t->stream.cipher_engine = &t->engine;
        t->stream.cipher_id = CIPHER_ID_AES256_CFB;
        ok = ceng_stream_set_encrypt_key(&t->stream, nullptr, 0) && ceng_stream_set_decrypt_key(&t->stream, nullptr, 0);
    }
    if (ok) t->heap = arena_create(4096);
    if (ok && t->heap != nullptr) t->tpl = tuple_create(t->heap, SAMPLE_COLS, 1);
    if (!ok || t->tpl == nullptr) {
        t->users = 1;
        sample_table_close();
        return SAMPLE_ERR_CIPHER;
    }
    for (u32 i = 0; i < SAMPLE_COLS; i++) {
        val_t* f = &t->tpl->fields[i];
        val_header_set(f, COLUMNS[i].decl, val_header_word1(COLUMNS[i].scale, COLUMNS[i].type, 0));
        f->data_len = VAL_LEN_NULL;
        f->cipher = COLUMNS[i].cipher ? &t->stream : nullptr;
        t->tpl->comp_flags[i] = COLUMNS[i].comp ? 1 : 0;
    }
    t->tpl->key_parts[0] = {'A', 0, SAMPLE_COL_KEY};
    t->tpl->fixed_prefix = 1;
    return 0;
}

void sample_table_close() {
    table_t* t = &g_table;
    if (t->users == 0 || --t->users > 0) return;
    if (t->heap != nullptr) arena_free(t->heap);
    t->heap = nullptr;
    t->tpl = nullptr;
    if (t->engine.module != nullptr) {
        ceng_stream_cleanup(&t->stream);
        ceng_engine_stop(&t->engine);
        ceng_engine_unload(&t->engine);
    }
    memset(&t->engine, 0, sizeof t->engine);
}

const tuple_t* sample_table_tpl() { return g_table.tpl; }

// ---------------------------------------------------------------------------
// Rows

i32 sample_row_key(u32 page_no, u32 local) { return static_cast<i32>((page_no & KEY_PAGE_MASK) * KEY_LOCAL_LIMIT + local); }

int sample_row_local(u32 page_no, i32 key, u32* local) {
    i64 d = static_cast<i64>(key) - static_cast<i64>(sample_row_key(page_no, 0));
    if (d < 0 || d >= KEY_LOCAL_LIMIT) return 0;
    *local = static_cast<u32>(d);
    return 1;
}

namespace {

u64 rowid_of(u16 group_id, u16 file_id, u32 page_no, u32 local, u64 draw) {
    u64 u = (u64{page_no} << 18) | (u64{local} << 7) | ((u64{group_id} * 64 + file_id) & 0x7F);
    switch (draw % 4) {
        case 0: if (u < (1ull << 24)) return u; break;
        case 1: if (u < (1ull << 31)) return (1ull << 31) | u; break;
        case 2: if (u < (1ull << 39)) return (1ull << 39) | u; break;
        default: break;
    }
    return (1ull << 47) | u;
}

void text_words(u8* out, u32 n, sample_rng_t* r) {
    u32 at = 0;
    while (at < n) {
        const char* w = WORDS[sample_rng_next(r) % zt_countof(WORDS)];
        for (const char* c = w; *c != '\0' && at < n; c++) out[at++] = static_cast<u8>(*c);
        if (at < n) out[at++] = ' ';
    }
}

// A text at offset `at`: the new end.
u32 text_put(u8* out, u32 at, const char* text) {
    u32 n = static_cast<u32>(strlen(text));
    memcpy(out + at, text, n);
    return at + n;
}

// v in decimal: its digit count.
u32 decimal_put(u8* out, u64 v) {
    u8 digits[20];
    u32 n = 0;
    do {
        digits[n++] = static_cast<u8>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (u32 i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    return n;
}

void set(val_t* f, const void* data, u16 len) {
    f->data = static_cast<u8*>(const_cast<void*>(data));
    f->data_len = len;
}

}  // namespace

void sample_row_make(u16 group_id, u16 file_id, u32 page_no, i32 key, lsn_t lsn, double compress, sample_row_t* row) {
    sample_rng_t r{sample_seed_mix((u64{group_id} << 16) | file_id, page_no, static_cast<u32>(key), lsn) ^ ROW_STREAM};
    u32 local = 0;
    sample_row_local(page_no, key, &local);
    row->rowid = rowid_of(group_id, file_id, page_no, local, sample_rng_next(&r));
    le_write_u32(row->key, static_cast<u32>(key));
    u64 q = sample_rng_next(&r);
    i64 qty;
    switch (q % 4) {
        case 0: qty = static_cast<i64>(q >> 8) % 200; break;
        case 1: qty = 256 + static_cast<i64>(q >> 8) % 60000; break;
        case 2: qty = 70000 + static_cast<i64>(q >> 8) % 1000000000; break;
        default: qty = -1 - static_cast<i64>(q >> 8) % 1000000; break;
    }
    le_write_u32(row->qty, static_cast<u32>(static_cast<i32>(qty)));
    lsn_write(row->lsn, lsn);
    // The price in cents: zero now and then, sometimes negative, sometimes
    // with all ten integer digits (no short form).
    u64 p = sample_rng_next(&r);
    i64 cents = p % 8 == 0 ? 0 : static_cast<i64>((p >> 8) % 1000000000);
    if (p % 8 == 1) cents = -cents;
    if (p % 8 == 2) cents = 100000000000ll + static_cast<i64>((p >> 8) % 899999999999ll);
    // The digit form's text of DEC(12,2): sign, ten integer digits, point,
    // two fraction digits.
    char text[PRICE_PREC + 3];
    u64 mag = static_cast<u64>(cents < 0 ? -cents : cents);
    text[0] = cents < 0 ? '-' : '+';
    text[PRICE_PREC + 2] = '\0';
    for (u32 i = PRICE_PREC + 1; i > 0; i--) {
        if (i == PRICE_PREC + 1 - PRICE_SCALE) {
            text[i] = '.';
            continue;
        }
        text[i] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    }
    dec_pack_text(text, row->price);
    row->price_len = static_cast<u16>((PRICE_PREC + 3) / 2);
    u64 dd = sample_rng_next(&r);
    dtm_datetime_t day;
    memset(&day, 0, sizeof day);
    day.year = static_cast<u16>(1990 + dd % 40);
    day.month = static_cast<u8>(1 + (dd >> 8) % 12);
    day.day = static_cast<u8>(1 + (dd >> 16) % 28);
    memset(row->day, 0, sizeof row->day);
    dtm_datetime_store_date(day, row->day);
    row->day_len = static_cast<u16>(val_type_fixed_len(VAL_TYPE_DATE, 0));
    memset(row->code, ' ', CODE_LEN);
    const char* w = WORDS[sample_rng_next(&r) % zt_countof(WORDS)];
    memcpy(row->code, w, strlen(w) < CODE_LEN ? strlen(w) : CODE_LEN);
    // Both texts are drawn whatever the share, so that the share chooses
    // between them without moving the stream.
    u64 t = sample_rng_next(&r);
    row->text_len = static_cast<u16>(t % 101);
    text_words(row->text_words, row->text_len, &r);
    for (u32 i = 0; i < row->text_len; i += 8) {
        u64 v = sample_rng_next(&r);
        memcpy(row->text_random + i, &v, row->text_len - i < 8 ? row->text_len - i : 8);
    }
    row->text_is_words = sample_rng_unit(&r) < compress ? 1 : 0;
    u64 n = sample_rng_next(&r);
    if (n % 4 == 0) {
        row->note_len = VAL_LEN_NULL;
    } else {
        row->note_len = static_cast<u16>(text_put(row->note, 0, "note "));
        row->note_len = static_cast<u16>(row->note_len + decimal_put(row->note + row->note_len, n >> 40));
    }
    u32 k = text_put(row->secret, 0, SAMPLE_SECRET_PREFIX);
    u64 h = sample_rng_next(&r);
    for (u32 i = 0; i < 16; i++) row->secret[k + i] = "0123456789abcdef"[(h >> (60 - 4 * i)) & 15];
    row->secret_len = static_cast<u16>(k + 16);
}

void sample_row_tuple(const sample_row_t* row, tuple_t* t) {
    val_t* f = t->fields;
    set(&f[SAMPLE_COL_KEY], row->key, 4);
    set(&f[SAMPLE_COL_QTY], row->qty, 4);
    set(&f[SAMPLE_COL_LSN], row->lsn, 8);
    set(&f[SAMPLE_COL_PRICE], row->price, row->price_len);
    set(&f[SAMPLE_COL_DAY], row->day, row->day_len);
    set(&f[SAMPLE_COL_CODE], row->code, CODE_LEN);
    set(&f[SAMPLE_COL_TEXT], row->text_is_words ? row->text_words : row->text_random, row->text_len);
    if (row->note_len == VAL_LEN_NULL) set(&f[SAMPLE_COL_NOTE], nullptr, VAL_LEN_NULL);
    else set(&f[SAMPLE_COL_NOTE], row->note, row->note_len);
    set(&f[SAMPLE_COL_SECRET], row->secret, row->secret_len);
    tuple_rowid_set(t, row->rowid);
}

namespace {

// A tuple of the table's layout whose fields point at a row's buffers.
struct row_tuple_t {
    alignas(16) u8 heap_buf[8192];
    arena_t* heap;
    tuple_t* t;
    row_tuple_t() {
        heap = arena_create_in_buffer(sizeof heap_buf, heap_buf);
        t = tuple_clone_shallow(sample_table_tpl(), heap);
        for (u32 i = 0; i < SAMPLE_COLS; i++) t->fields[i].cipher = sample_table_tpl()->fields[i].cipher;
        t->fixed_prefix = sample_table_tpl()->fixed_prefix;
    }
    ~row_tuple_t() { arena_free(heap); }
};

// One row into the page after the cursor; the cursor moves to it.
bool row_insert(minitx_t* mtr, row_tuple_t* rt, const page_addr_t& a, u32 local, lsn_t lsn, double compress,
                ipage_cursor_t* c) {
    sample_row_t row;
    sample_row_make(a.group_id, a.file_id, a.page_no, sample_row_key(a.page_no, local), lsn, compress, &row);
    sample_row_tuple(&row, rt->t);
    rec_t* r = ipage_tuple_insert(mtr, rt->t, c);
    if (r == nullptr) return false;
    ipage_cursor_set(c, r, static_cast<u16>(c->slot + 1));
    return true;
}

// The page's rows, after its infimum, with local numbers from the seed.
void rows_fill(minitx_t* mtr, u8* frame, const page_addr_t& a, lsn_t lsn, u64 seed, double compress) {
    row_tuple_t rt;
    sample_rng_t r{seed};
    ipage_cursor_t c;
    ipage_cursor_set(&c, ipage_infimum_get(frame), 0);
    for (u32 local = static_cast<u32>(sample_rng_next(&r) % 3); local < KEY_LOCAL_LIMIT;
         local += 1 + static_cast<u32>(sample_rng_next(&r) % 3))
        if (!row_insert(mtr, &rt, a, local, lsn, compress, &c)) break;
}

i32 slot_key(const rec_t* r) {
    u32 k = 0;
    rec_field_get_u32(sample_table_tpl(), r, &k, SAMPLE_COL_KEY, nullptr);
    return static_cast<i32>(k);
}

}  // namespace

void sample_rows_page_write(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, lsn_t lsn, u64 seed,
                            double compress) {
    u8* frame = buf3_page_create(mtr, group_id, file_id, page_no);
    fspace_page_create(mtr, frame, group_id, file_id, page_no, SAMPLE_PAGE_TYPE_RECORDS);
    ipage_create_logged(mtr, frame);
    rows_fill(mtr, frame, {group_id, file_id, page_no}, lsn, seed, compress);
}

void sample_rows_page_change(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, lsn_t lsn, u64 seed,
                             double compress) {
    page_addr_t a = {group_id, file_id, page_no};
    u8* frame = buf3_page_get(mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    if (page_type_get(frame) != SAMPLE_PAGE_TYPE_RECORDS || !ipage_check(frame)) {
        fspace_page_create(mtr, frame, group_id, file_id, page_no, SAMPLE_PAGE_TYPE_RECORDS);
        ipage_create_logged(mtr, frame);
        rows_fill(mtr, frame, a, lsn, seed, compress);
        return;
    }
    sample_rng_t r{seed};
    // A third of the rows go; their records join the free list.
    ipage_cursor_t c;
    ipage_cursor_set(&c, ipage_slot_rec(frame, 1), 1);
    u32 deleted = 0;
    while (!ipage_cursor_at_supremum(&c)) {
        if (sample_rng_next(&r) % 3 == 0 && ipage_rec_delete(mtr, &c)) {
            deleted++;
            continue;
        }
        ipage_cursor_next(&c);
    }
    // New rows at free keys, each in its key's place: the free records are
    // reused first, and the page is reorganised when they are too small.
    std::vector<u8> taken(KEY_LOCAL_LIMIT, 0);
    u32 n = ipage_slot_count_get(frame);
    for (u32 i = 1; i + 1 < n; i++) {
        u32 local;
        if (sample_row_local(page_no, slot_key(ipage_slot_rec(frame, i)), &local)) taken[local] = 1;
    }
    row_tuple_t rt;
    u32 want = deleted + deleted / 2 + 4, tries = 0;
    for (u32 added = 0; added < want && tries < 4 * want; tries++) {
        u32 local = static_cast<u32>(sample_rng_next(&r) % KEY_LOCAL_LIMIT);
        if (taken[local]) continue;
        // The last slot whose key is below the new one.
        u32 lo = 0, hi = ipage_slot_count_get(frame) - 1;
        i32 key = sample_row_key(page_no, local);
        while (hi - lo > 1) {
            u32 mid = (lo + hi) / 2;
            if (slot_key(ipage_slot_rec(frame, mid)) < key) lo = mid;
            else hi = mid;
        }
        ipage_cursor_set(&c, ipage_slot_rec(frame, lo), static_cast<u16>(lo));
        if (!row_insert(mtr, &rt, a, local, lsn, compress, &c)) break;
        taken[local] = 1;
        added++;
    }
}

// ---------------------------------------------------------------------------
// The value slots of page 2 of file 0 of group 0

void sample_vslot_page_write(minitx_t* mtr) {
    u8* frame = buf3_page_create(mtr, VSLOT_GROUP, VSLOT_FILE, VSLOT_PAGE);
    fspace_page_create(mtr, frame, VSLOT_GROUP, VSLOT_FILE, VSLOT_PAGE, SAMPLE_PAGE_TYPE_VSLOTS);
}

void sample_vslot_page_touch(minitx_t* mtr) {
    page_addr_t a = {VSLOT_GROUP, VSLOT_FILE, VSLOT_PAGE};
    minitx_frame_modified_set(mtr, buf3_page_get(mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_X));
}
