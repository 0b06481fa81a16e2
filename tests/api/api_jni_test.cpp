// The native methods called directly in an embedded JVM, with objects that a
// Java caller of BackupDLL's declarations cannot pass: sinks and holders of
// other classes, and holder registrations of a class without "value". The
// console's own declarations are not ours, so the bridge must survive them.
#include <jni.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "api/api_jni_text.h"
#include "bak_test_writer.h"
#include "test_dir.h"

#define ZT_JNI_TEST_NAME(name) Java_com_varnel_console_backup_BackupDLL_##name

extern "C" {
jint ZT_JNI_TEST_NAME(dll_1get_1global_1version)(JNIEnv*, jobject, jobject);
jint ZT_JNI_TEST_NAME(dll_1bak_1get_1nth_1db_1name)(JNIEnv*, jobject, jint, jobject);
void ZT_JNI_TEST_NAME(dll_1backupdata)(JNIEnv*, jobject, jobject);
jint ZT_JNI_TEST_NAME(dll_1bak_1info_1get)(JNIEnv*, jobject, jbyteArray, jint, jbyteArray, jbyteArray, jbyteArray,
                                           jobject, jobject, jbyteArray, jbyteArray, jobject, jobject, jobject,
                                           jobject, jobject, jobject, jobject, jobject, jbyteArray, jobject, jobject,
                                           jbyteArray, jbyteArray, jbyteArray, jobject, jobject);
}

namespace {

// One JVM per process (a JVM cannot be made twice), with the library's
// Java classes on its class path.
JNIEnv* jvm_env() {
    static JNIEnv* env = [] {
        std::string cp = "-Djava.class.path=" ZT_BUILD_LIB_DIR "/ztback.jar";
        JavaVMOption opts[2];
        opts[0].optionString = cp.data();
        opts[1].optionString = const_cast<char*>("-Xcheck:jni");
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = 2;
        args.options = opts;
        JavaVM* vm = nullptr;
        JNIEnv* e = nullptr;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&e), &args) != JNI_OK) return static_cast<JNIEnv*>(nullptr);
        return e;
    }();
    return env;
}

class JniDirect : public zt_test::DirTest {
protected:
    void SetUp() override {
        env = jvm_env();
        ASSERT_NE(env, nullptr);
        env->PushLocalFrame(64);
    }
    void TearDown() override {
        EXPECT_FALSE(env->ExceptionCheck()) << "an exception was left pending";
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
    }

    jobject make(const char* cls_name) {
        jclass cls = env->FindClass(cls_name);
        if (cls == nullptr) return nullptr;
        jmethodID init = env->GetMethodID(cls, "<init>", "()V");
        return init == nullptr ? nullptr : env->NewObject(cls, init);
    }

    jint value_of(jobject holder) {
        jclass cls = env->FindClass("com/varnel/console/backup/BackupData");
        return env->GetIntField(holder, env->GetFieldID(cls, "value", "I"));
    }

    JNIEnv* env = nullptr;
};

// A text copied from a Java array, a password as like as not, leaves
// nothing of itself behind in the native method's frame.
TEST_F(JniDirect, TextArgumentsAreWipedWhenTheirCallEnds) {
    const std::string secret = "s3cret pass of the console";
    jbyteArray a = env->NewByteArray(static_cast<jsize>(secret.size()));
    ASSERT_NE(a, nullptr);
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(secret.size()), reinterpret_cast<const jbyte*>(secret.data()));
    using text_t = jni_text_in<132>;
    alignas(text_t) unsigned char storage[sizeof(text_t)];
    text_t* t = new (storage) text_t(env, a, static_cast<jint>(secret.size()));
    ASSERT_EQ(std::string(t->get()), secret);
    t->~text_t();
    const std::string left(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(left.find(secret), std::string::npos) << "the text stayed in memory";
}

TEST_F(JniDirect, SinksOfOtherClassesGetNothing) {
    // Neither has a setType(byte): the result stands and nothing is thrown.
    const char* classes[] = {"java/lang/Object", "com/varnel/console/backup/BackupData"};
    for (const char* name : classes) {
        SCOPED_TRACE(name);
        jobject sink = make(name);
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(ZT_JNI_TEST_NAME(dll_1get_1global_1version)(env, nullptr, sink), 1);
        EXPECT_FALSE(env->ExceptionCheck());
        // a failing call does not look at its sink at all
        EXPECT_EQ(ZT_JNI_TEST_NAME(dll_1bak_1get_1nth_1db_1name)(env, nullptr, -1, sink), 0);
        EXPECT_FALSE(env->ExceptionCheck());
    }
}

// The integer outputs go only into holders of the registered class; a
// registration of a class without "value" leaves the earlier one in force.
TEST_F(JniDirect, HoldersFollowTheRegisteredClass) {
    zt_test::make_dirs("sets");
    bak_info_t info = bak_test::sample_info("DB1", "bk1");
    auto set = bak_test::write_set("sets", "s", info, bak_test::sample_files(), 1, 512);
    ASSERT_EQ(set.pieces.size(), 1u);
    const std::string& path = set.pieces[0];

    jbyteArray jpath = env->NewByteArray(static_cast<jsize>(path.size()));
    env->SetByteArrayRegion(jpath, 0, static_cast<jsize>(path.size()), reinterpret_cast<const jbyte*>(path.data()));

    jclass holder_cls = env->FindClass("com/varnel/console/backup/BackupData");
    jfieldID value = env->GetFieldID(holder_cls, "value", "I");
    ASSERT_NE(value, nullptr);

    // type holder, page size holder, and a foreign object where the reserved
    // word's holder goes; every other output null.
    struct step_t {
        const char* register_class;  // null: no registration in this step
        bool written;
    } steps[] = {
        {nullptr, false},              // nothing registered yet
        {"java/lang/Object", false},   // no "value" field: not registered
        {"com/varnel/console/backup/BackupData", true},
        {"java/lang/String", true},    // the registration above stays
    };
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.register_class == nullptr ? "none" : s.register_class);
        if (s.register_class != nullptr) {
            ZT_JNI_TEST_NAME(dll_1backupdata)(env, nullptr, make(s.register_class));
            ASSERT_FALSE(env->ExceptionCheck());
        }
        jobject type = make("com/varnel/console/backup/BackupData");
        jobject page_size = make("com/varnel/console/backup/BackupData");
        env->SetIntField(type, value, -7);
        env->SetIntField(page_size, value, -7);
        jobject foreign = make("java/lang/Object");
        jbyteArray db_name = env->NewByteArray(8);
        int r = ZT_JNI_TEST_NAME(dll_1bak_1info_1get)(
            env, nullptr, jpath, static_cast<jint>(path.size()), db_name, nullptr, nullptr, type, nullptr, nullptr,
            nullptr, page_size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, foreign,
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(r, 1);
        EXPECT_EQ(value_of(type), s.written ? static_cast<jint>(info.type) : -7);
        EXPECT_EQ(value_of(page_size), s.written ? static_cast<jint>(info.page_size) : -7);
        jbyte name[3];
        env->GetByteArrayRegion(db_name, 0, 3, name);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 3), "DB1");  // texts do not need a holder class
    }
}

}  // namespace
