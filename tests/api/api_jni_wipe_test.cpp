// The JNI bridge's text arguments, passwords among them, through a JNIEnv of
// the test's own making (no JVM): the native method runs on a thread whose
// stack the test owns, and once the thread has ended no byte of the password
// is left on that stack, whatever way the C function returned.
#include <jni.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#define ZT_JNI_TEST_NAME(name) Java_com_varnel_console_backup_BackupDLL_##name

extern "C" {
jint ZT_JNI_TEST_NAME(dll_1res_1set_1password)(JNIEnv*, jobject, jbyteArray, jint);
jint ZT_JNI_TEST_NAME(dll_1bak_1exec)(JNIEnv*, jobject, jbyteArray, jint, jbyteArray, jint, jbyteArray, jint,
                                      jbyteArray, jint, jint, jint, jint, jbyteArray, jint, jint);
}

namespace {

const std::string kSecret = "s3cret pass of the console";
const std::string kLongName(131, 'n');

// A Java byte array is one of the strings above; the region copy records
// where the bridge put the bytes.
struct fake_env_t {
    JNINativeInterface_ table;
    JNIEnv_ env;
    char* copied_to[8];
    int copies;
};
fake_env_t g_fake;

const std::string& array_text(jarray a) { return *reinterpret_cast<const std::string*>(a); }

jsize fake_length(JNIEnv*, jarray a) { return static_cast<jsize>(array_text(a).size()); }

void fake_region(JNIEnv*, jbyteArray a, jsize start, jsize len, jbyte* buf) {
    memcpy(buf, array_text(a).data() + start, static_cast<size_t>(len));
    if (g_fake.copies < 8) g_fake.copied_to[g_fake.copies++] = reinterpret_cast<char*>(buf);
}

JNIEnv* fake_env() {
    memset(&g_fake, 0, sizeof g_fake);
    g_fake.table.GetArrayLength = fake_length;
    g_fake.table.GetByteArrayRegion = fake_region;
    g_fake.env.functions = &g_fake.table;
    return &g_fake.env;
}

jbyteArray array_of(const std::string& s) { return reinterpret_cast<jbyteArray>(const_cast<std::string*>(&s)); }

// Runs call on a thread with a stack of the test's own.
class OwnStack {
public:
    static constexpr size_t SIZE = 1u << 20;
    OwnStack() : mem_(static_cast<unsigned char*>(aligned_alloc(4096, SIZE))) { memset(mem_, 0, SIZE); }
    ~OwnStack() { free(mem_); }
    OwnStack(const OwnStack&) = delete;
    OwnStack& operator=(const OwnStack&) = delete;

    bool run(void (*call)()) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        bool ok = pthread_attr_setstack(&attr, mem_, SIZE) == 0;
        pthread_t t;
        ok = ok && pthread_create(&t, &attr, trampoline, reinterpret_cast<void*>(call)) == 0;
        if (ok) pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        return ok;
    }
    bool holds(const void* p) const {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        return b >= mem_ && b < mem_ + SIZE;
    }
    // Read past the sanitizer: what a thread left on its stack is no object.
    __attribute__((no_sanitize("address"))) bool contains(const std::string& text) const {
        for (size_t i = 0; i + text.size() <= SIZE; i++) {
            size_t k = 0;
            while (k < text.size() && static_cast<char>(mem_[i + k]) == text[k]) k++;
            if (k == text.size()) return true;
        }
        return false;
    }

private:
    static void* trampoline(void* call) {
        reinterpret_cast<void (*)()>(call)();
        return nullptr;
    }
    unsigned char* mem_;
};

jint g_result;

TEST(JniWipe, PasswordsLeaveNothingOnTheNativeStack) {
    struct wipe_case {
        const char* what;
        void (*call)();
        jint result;
    };
    const wipe_case cases[] = {
        {"restore password", [] {
             g_result = ZT_JNI_TEST_NAME(dll_1res_1set_1password)(fake_env(), nullptr, array_of(kSecret),
                                                                  static_cast<jint>(kSecret.size()));
         }, 0},
        // Refused at its first check, after every text was copied.
        {"backup password", [] {
             const std::string empty;
             g_result = ZT_JNI_TEST_NAME(dll_1bak_1exec)(
                 fake_env(), nullptr, array_of(kLongName), static_cast<jint>(kLongName.size()), array_of(empty), 0,
                 array_of(empty), 0, array_of(empty), 0, 0, 0, 2, array_of(kSecret),
                 static_cast<jint>(kSecret.size()), 0);
         }, -3513},
    };
    for (const wipe_case& c : cases) {
        OwnStack stack;
        ASSERT_TRUE(stack.run(c.call)) << c.what;
        EXPECT_EQ(g_result, c.result) << c.what;
        ASSERT_GE(g_fake.copies, 1) << c.what;
        // The password was copied onto that stack, and is gone from it.
        EXPECT_TRUE(stack.holds(g_fake.copied_to[g_fake.copies - 1])) << c.what;
        EXPECT_FALSE(stack.contains(kSecret)) << c.what << ": the password stayed on the stack";
    }
    // Nothing of the restore's password is kept for a later test.
    const std::string empty;
    g_result = ZT_JNI_TEST_NAME(dll_1res_1set_1password)(fake_env(), nullptr, array_of(empty), 0);
}

}  // namespace
