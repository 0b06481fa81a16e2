/*
 * Builds a throwaway server on disk for control-catalogue tests and offers byte-level helpers for
 * inspecting the files it makes. TestServer lays out its folders, and create writes the INI file
 * plus both system control copies, whose page 0 comes from SysPage0 fields overlaid with marker
 * bytes. start then loads that INI and starts the catalogue, and stop or the destructor ends it
 * only if start reported success. test_db_make and test_db_find go through the library's own
 * transactions to add and look up databases. rd32, rd16, text_at and set_word read or patch
 * little-endian fields of file images at fixed offsets.
 */
#include "ctl_test_server.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_start.h"
#include "ini/ini.h"
#include "sample.h"

namespace zt_test {

namespace {

// Writes v little-endian, so byte i gets bits 8i..8i+7: 0x11223344 lands as 44 33 22 11. The
// caller must ensure off + 4 fits the buffer.
void put32(uint8_t* p, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds a 4096-byte image and seals test_sys_key into it with the key file at key_path; only a 0
// from the writer counts as success.
bool write_page0(const std::string& path, const std::string& key_path, const SysPage0& f) {
    std::vector<uint8_t> page(4096);
    sys_page0_fill(page.data(), f);
    return sample_sys_copy_write(path.c_str(), key_path.c_str(), page.data(), test_sys_key, 32) == 0;
}

}  // namespace

const uint8_t test_sys_key[32] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA,
                                  0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                                  0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0};

// Each marker depends only on its own offset, so any byte can be checked alone; the XOR result is
// cut to its low byte, e.g. offset 1 gives 0xA5 ^ 7 = 0xA2.
uint8_t sys_page0_marker(uint32_t offset) { return static_cast<uint8_t>(0xA5 ^ (offset * 7)); }

// Starts from the library defaults, then overrides fields with values a test can tell apart.
SysPage0::SysPage0() {
    sample_sys_fields_default(this);
    word8 = 0x08080808;
    db_version = 0x00060002;
    page_size = 8192;
    extent_size = 16;
    system_word = 0x5157;
    case_sensitive = 1;
    rlog_page_size = 512;
    unicode_flag = 0;
    dec_int64_flag = 1;
    word140 = 0x140140;
    word144 = 0x144144;
    word276 = 0x276276;
    server_mode_word = 0;
    log_rep_word = 0;
    value = 77;
    snprintf(text1, sizeof text1, "%s", "first");
    snprintf(text2, sizeof text2, "%s", "second");
    snprintf(text3, sizeof text3, "%s", "third");
}

// The markers are written after the library fill so they replace whatever it put in bytes 0..3,
// 44..135 and 676..4095.
void sys_page0_fill(uint8_t* p, const SysPage0& f) {
    sample_sys_page0_fill(p, &f);
    for (uint32_t i = 0; i < 4; i++) p[i] = sys_page0_marker(i);
    for (uint32_t i = 44; i < 136; i++) p[i] = sys_page0_marker(i);
    for (uint32_t i = 676; i < 4096; i++) p[i] = sys_page0_marker(i);
}

// With same_folder both copies live in one folder, so sys1 and sys2 differ only by file name and
// key1 equals key2.
TestServer::TestServer(TestDir& dir, bool same_folder) {
    dir1_ = dir.path("ctl1");
    dir2_ = same_folder ? dir1_ : dir.path("ctl2");
    data_ = dir.path("data");
    temp_ = dir.path("temp");
    ini_ = dir.path("zt.ini");
    make_dirs(dir1_);
    make_dirs(dir2_);
    make_dirs(data_);
    make_dirs(temp_);
}

TestServer::~TestServer() { stop(); }

// The fixed keys each end with a newline, so extra begins on its own line; extra must supply its
// own line ends.
bool TestServer::write_ini(uint32_t temp_dbs, const std::string& extra) {
    std::string text = "CTL_PATH1 = " + dir1_ + "\nCTL_PATH2 = " + dir2_ + "\nTEMP_PATH = " + temp_ +
                       "\nTEMP_DBS = " + std::to_string(temp_dbs) + "\n" + extra;
    return write_text(ini_, text);
}

// Stops at the first failing write, so earlier files may already be on disk when it returns false.
bool TestServer::create(const SysPage0& fields, uint32_t temp_dbs) {
    return write_ini(temp_dbs) && write_page0(sys1(), key1(), fields) && write_page0(sys2(), key2(), fields);
}

// Only a result of exactly 1 marks the server started; any other value is passed back, and stop
// will then not call ctl_sys_stop.
int TestServer::start() {
    if (ini_load(ini_.c_str()) != 0) return 0;
    int ok = ctl_sys_start();
    started_ = ok == 1;
    return ok;
}

void TestServer::stop() {
    if (started_) ctl_sys_stop();
    started_ = false;
}

int test_db_make(TestServer& server, uint16_t id, const std::string& name, uint64_t src_lsn) {
    std::string c1 = server.data(name + "_1.ctl"), c2 = server.data(name + "_2.ctl");
    std::string dbf = server.data(name + ".dbf"), log = server.data(name + ".log");
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    int rc = ctl_db_create(&tx, id, name.c_str(), c1.c_str(), c2.c_str(), 1, "style", server.data("arch").c_str(),
                           server.data("bak").c_str(), 0, src_lsn);
    if (rc == 0) rc = ctl_group_add(&tx, id, 1, "MAIN");
    if (rc == 0) rc = ctl_file_add(&tx, id, 1, 0, dbf.c_str());
    if (rc == 0) rc = ctl_group_add(&tx, id, 2, "RLOG");
    if (rc == 0) rc = ctl_file_add(&tx, id, 2, 0, log.c_str());
    // -99 stands for a failure to create the data or log file on disk, after the catalogue steps
    // succeeded.
    if (rc == 0 && !(write_text(dbf, "data") && write_text(log, "log"))) rc = -99;
    if (rc != 0) {
        // A rollback keeps records in memory; one marked dropped is purged.
        ctl_db_state_set(&tx, id, 1);
        ctl_tx_rollback(&tx);
        return rc;
    }
    return ctl_tx_commit(&tx);
}

ctl_db_t* test_db_find(uint16_t id) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = ctl_db_by_id(&tx, id);
    ctl_tx_commit(&tx);
    return db;
}

// The top byte is widened to uint32_t before the 24-bit shift so a byte of 0x80 or more does not
// land in an int's sign bit; bytes 44 33 22 11 read as 0x11223344.
uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

uint16_t rd16(const std::vector<uint8_t>& b, size_t off) { return static_cast<uint16_t>(b[off] | (b[off + 1] << 8)); }

// Takes exactly width bytes and cuts at the first NUL; with no NUL the whole width is kept.
std::string text_at(const std::vector<uint8_t>& b, size_t off, size_t width) {
    std::string s(reinterpret_cast<const char*>(b.data() + off), width);
    return s.substr(0, s.find('\0'));
}

// Returns false without writing when the file is shorter than off + 4; otherwise the whole file is
// written back with the one word changed.
bool set_word(const std::string& path, size_t off, uint32_t v) {
    std::vector<uint8_t> b = read_file(path);
    if (b.size() < off + 4) return false;
    put32(b.data(), static_cast<uint32_t>(off), v);
    return write_file(path, b.data(), b.size());
}

}  // namespace zt_test
