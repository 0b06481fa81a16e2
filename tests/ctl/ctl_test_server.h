// A small server on disk for tests: an INI file, the two system control file
// copies with page 0 written from its byte offsets, and a test system key
// sealed into each copy with the service key file of that copy's folder.
// Everything else (databases, groups, files) is made through the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sample.h"
#include "test_dir.h"

struct ctl_db_t;

namespace zt_test {

// The fields of a system page 0 that a test sets, with values a test can
// tell apart.
struct SysPage0 : sample_sys_fields_t {
    SysPage0();
};

// Marker bytes the helper puts in the areas of page 0 the library never
// interprets, so tests can see that a rewrite keeps them.
uint8_t sys_page0_marker(uint32_t offset);

// Fills a 4096-byte page 0 from the fields (write-in-progress 0, no database
// pages) and marks the kept areas; the key is not sealed.
void sys_page0_fill(uint8_t* page, const SysPage0& f);

// The test system key.
extern const uint8_t test_sys_key[32];

class TestServer {
public:
    // Folders: <root>/ctl1 and <root>/ctl2 (the same folder when same_folder).
    explicit TestServer(TestDir& dir, bool same_folder = false);
    ~TestServer();

    // Writes the INI file and both system copies; false on any failure.
    bool create(const SysPage0& fields = SysPage0(), uint32_t temp_dbs = 1);
    // Writes the INI file alone (extra lines are appended).
    bool write_ini(uint32_t temp_dbs, const std::string& extra = "");
    // Reads the INI file and starts the catalogue: the result of ctl_sys_start,
    // or 0 when the INI file does not read.
    int start();
    void stop();
    int restart() {
        stop();
        return start();
    }

    const std::string& dir1() const { return dir1_; }
    const std::string& dir2() const { return dir2_; }
    std::string sys1() const { return dir1_ + "/zt01.ctl"; }
    std::string sys2() const { return dir2_ + "/zt02.ctl"; }
    std::string key1() const { return dir1_ + "/zt_service.prikey"; }
    std::string key2() const { return dir2_ + "/zt_service.prikey"; }
    std::string ini() const { return ini_; }
    std::string data(const std::string& name) const { return data_ + "/" + name; }
    std::string temp_dir() const { return temp_; }

private:
    std::string dir1_, dir2_, data_, temp_, ini_;
    bool started_ = false;
};

// A database made through the library's own operations and committed: id,
// name, two control copies <data>/<name>_1.ctl and _2.ctl, group 1 "MAIN"
// with one data file <data>/<name>.dbf (created on disk) and group 2 "RLOG"
// with <data>/<name>.log. 0 or the failing code.
int test_db_make(TestServer& server, uint16_t id, const std::string& name, uint64_t src_lsn = 0);

// The catalogue record with that id, looked up in a shared transaction.
::ctl_db_t* test_db_find(uint16_t id);

// Little-endian fields of a file image, read at literal offsets.
uint32_t rd32(const std::vector<uint8_t>& b, size_t off);
uint16_t rd16(const std::vector<uint8_t>& b, size_t off);
// The zero-padded text of a field of `width` bytes.
std::string text_at(const std::vector<uint8_t>& b, size_t off, size_t width);
// Overwrites the u32 at off of a file.
bool set_word(const std::string& path, size_t off, uint32_t v);

}  // namespace zt_test
