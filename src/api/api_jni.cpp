// The native methods of the console's class com.varnel.console.backup.BackupDLL.
// Each one copies its Java arguments into bounded buffers, calls one dll_
// function and hands the results back; the checks and the codes are the C
// function's.
//
// Whatever the Java caller passes, the JVM must survive it and see no
// exception from here: a null array reaches the C function as a null text, a
// length is bounded by the buffer and by the array, and an output that cannot
// be written (a null array, holder or sink, an array shorter than its text, a
// holder of another class than the one registered) is skipped.
#ifdef ZT_HAVE_JNI

#include <jni.h>

#include <cstring>

#include "api/api_jni_text.h"
#include "os/os_sync.h"
#include "ztback.h"

// The standard JNI name of a native method of BackupDLL ("_" written "_1").
#define ZT_JNI(ret, name) ZT_EXPORT JNIEXPORT ret JNICALL Java_com_varnel_console_backup_BackupDLL_##name

namespace {

// Sends a text to a sink's setType(byte), one call per byte and a final 0. A
// sink without that method gets nothing; when the sink throws, sending stops
// and the exception is dropped, so that the native method returns normally.
void sink_send(JNIEnv* env, jobject sink, const char* text, size_t cap) {
    if (sink == nullptr) return;
    jclass cls = env->GetObjectClass(sink);
    jmethodID set_type = env->GetMethodID(cls, "setType", "(B)V");
    env->DeleteLocalRef(cls);
    if (set_type == nullptr) {
        env->ExceptionClear();
        return;
    }
    size_t n = strnlen(text, cap);
    for (size_t i = 0; i <= n; i++) {
        jbyte b = i < n ? static_cast<jbyte>(text[i]) : 0;
        env->CallVoidMethod(sink, set_type, b);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            return;
        }
    }
}

// Calls f with a zeroed output buffer of N bytes; on a non-zero result the
// text goes to the sink. The C function's result is returned as it is.
template <size_t N, class F>
jint with_sink(JNIEnv* env, jobject sink, F f) {
    char out[N];
    memset(out, 0, sizeof out);
    int r = f(out);
    if (r != 0) sink_send(env, sink, out, sizeof out);
    return r;
}

// Calls f with one text argument of a buffer of N bytes.
template <size_t N, class F>
jint with_text(JNIEnv* env, jbyteArray array, jint length, F f) {
    jni_text_in<N> t(env, array, length);
    return f(t.get());
}

// The holder's class and its field ids, registered by dll_backupdata. The
// lock keeps a registration from freeing the class while an output uses it.
struct holder_cache_t {
    os_mutex_t lock;
    jclass cls;  // a global reference, or null before the first registration
    jfieldID value;
    jfieldID obj;
};

holder_cache_t& holder_cache() {
    static holder_cache_t c{};
    static const bool ready = os_mutex_init(&c.lock);
    (void)ready;
    return c;
}

// The field id of name, or null (with the lookup's exception dropped).
jfieldID field_find(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    jfieldID id = env->GetFieldID(cls, name, sig);
    if (id == nullptr) env->ExceptionClear();
    return id;
}

void holder_register(JNIEnv* env, jobject holder) {
    if (holder == nullptr) return;
    jclass cls = env->GetObjectClass(holder);
    jfieldID value = field_find(env, cls, "value", "I");
    jfieldID obj = field_find(env, cls, "obj", "Ljava/lang/Object;");
    jclass global = value != nullptr ? static_cast<jclass>(env->NewGlobalRef(cls)) : nullptr;
    env->DeleteLocalRef(cls);
    // A class without an int "value" cannot take outputs; the earlier
    // registration stays.
    if (global == nullptr) return;
    holder_cache_t& c = holder_cache();
    os_mutex_guard g(&c.lock);
    if (c.cls != nullptr) env->DeleteGlobalRef(c.cls);
    c.cls = global;
    c.value = value;
    c.obj = obj;
}

void holder_set(JNIEnv* env, jobject holder, u32 v) {
    if (holder == nullptr) return;
    holder_cache_t& c = holder_cache();
    os_mutex_guard g(&c.lock);
    if (c.cls == nullptr || !env->IsInstanceOf(holder, c.cls)) return;
    env->SetIntField(holder, c.value, static_cast<jint>(v));
}

// A text into a byte array from index 0, without its zero byte; an array too
// short for it is left as it is.
void array_set(JNIEnv* env, jbyteArray array, const char* text) {
    if (array == nullptr) return;
    jsize n = static_cast<jsize>(strlen(text));
    if (env->GetArrayLength(array) < n) return;
    env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte*>(text));
}

// Buffer sizes of the arguments and outputs.
constexpr size_t NAME_IN = 132;
constexpr size_t PATH_IN = 260;
constexpr size_t LONG_IN = 1024;
constexpr size_t NAME_OUT = 129;
constexpr size_t FILE_PATH_OUT = 257;
constexpr size_t PATH_OUT = 261;
constexpr size_t INFO_NAME = 132;
constexpr size_t INFO_PATH = 260;

}  // namespace

// Holder registration.

ZT_JNI(void, dll_1backupdata)(JNIEnv* env, jobject, jobject holder) {
    holder_register(env, holder);
}

// Start, stop and the getters.

ZT_JNI(jint, dll_1sys_1init)(JNIEnv* env, jobject, jbyteArray ini, jint ini_len) {
    return with_text<NAME_IN>(env, ini, ini_len, dll_sys_init);
}

ZT_JNI(jint, dll_1sys_1destroy)(JNIEnv*, jobject) { return dll_sys_destroy(); }

ZT_JNI(jint, dll_1get_1page_1size)(JNIEnv*, jobject) { return dll_get_page_size(); }

ZT_JNI(jint, dll_1get_1extent_1size)(JNIEnv*, jobject) { return dll_get_extent_size(); }

ZT_JNI(jint, dll_1get_1case_1sensitive_1flag)(JNIEnv*, jobject) {
    return dll_get_case_sensitive_flag();
}

ZT_JNI(jint, dll_1get_1unicode_1flag)(JNIEnv*, jobject) { return dll_get_unicode_flag(); }

ZT_JNI(jint, dll_1get_1dec_1int64_1flag)(JNIEnv*, jobject) { return dll_get_dec_int64_flag(); }

ZT_JNI(jint, dll_1get_1db_1version)(JNIEnv*, jobject) { return dll_get_db_version(); }

ZT_JNI(jint, dll_1get_1global_1version)(JNIEnv* env, jobject, jobject sink) {
    return with_sink<NAME_OUT>(env, sink, [](char* out) { return dll_get_global_version(out); });
}

// Databases and their folders.

ZT_JNI(jint, dll_1bak_1get_1db_1num)(JNIEnv*, jobject) { return dll_bak_get_db_num(); }

ZT_JNI(jint, dll_1bak_1get_1nth_1db_1name)(JNIEnv* env, jobject, jint index, jobject sink) {
    return with_sink<NAME_OUT>(env, sink, [&](char* out) { return dll_bak_get_nth_db_name(index, out); });
}

ZT_JNI(jint, dll_1bak_1dir_1get)(JNIEnv* env, jobject, jbyteArray db, jint db_len, jobject sink) {
    jni_text_in<PATH_IN> name(env, db, db_len);
    return with_sink<PATH_OUT>(env, sink, [&](char* out) { return dll_bak_dir_get(name.get(), out); });
}

ZT_JNI(jint, dll_1arch_1dir_1get)(JNIEnv* env, jobject, jbyteArray db, jint db_len, jobject sink) {
    jni_text_in<NAME_IN> name(env, db, db_len);
    return with_sink<PATH_OUT>(env, sink, [&](char* out) { return dll_arch_dir_get(name.get(), out); });
}

ZT_JNI(jint, dll_1bak_1dir_1set)(JNIEnv* env, jobject, jbyteArray db, jint db_len, jbyteArray dir, jint dir_len) {
    jni_text_in<NAME_IN> name(env, db, db_len);
    jni_text_in<NAME_IN> folder(env, dir, dir_len);
    return dll_bak_dir_set(name.get(), folder.get());
}

// Backup.

ZT_JNI(jint, dll_1bak_1exec)(JNIEnv* env, jobject, jbyteArray db, jint db_len, jbyteArray bak, jint bak_len,
                             jbyteArray path, jint path_len, jbyteArray text, jint text_len, jint type,
                             jint max_piece_mb, jint enc_type, jbyteArray pwd, jint pwd_len, jint compress) {
    jni_text_in<NAME_IN> db_name(env, db, db_len);
    jni_text_in<NAME_IN> bak_name(env, bak, bak_len);
    jni_text_in<PATH_IN> set_path(env, path, path_len);
    jni_text_in<PATH_IN> caller_text(env, text, text_len);
    jni_text_in<NAME_IN> password(env, pwd, pwd_len);
    return dll_bak_exec(db_name.get(), bak_name.get(), set_path.get(), caller_text.get(),
                        static_cast<uint32_t>(type), static_cast<uint32_t>(max_piece_mb),
                        static_cast<uint32_t>(enc_type), password.get(), static_cast<uint32_t>(compress));
}

// Set inspection.

ZT_JNI(jint, dll_1bak_1file_1check)(JNIEnv* env, jobject, jbyteArray path, jint path_len) {
    return with_text<PATH_IN>(env, path, path_len, dll_bak_file_check);
}

ZT_JNI(jint, dll_1bak_1get_1db_1file_1num)(JNIEnv* env, jobject, jbyteArray path, jint path_len) {
    return with_text<PATH_IN>(env, path, path_len, dll_bak_get_db_file_num);
}

ZT_JNI(jint, dll_1bak_1get_1db_1file_1path)(JNIEnv* env, jobject, jint index, jobject sink,
                                            jbyteArray path, jint path_len) {
    jni_text_in<PATH_IN> p(env, path, path_len);
    return with_sink<FILE_PATH_OUT>(env, sink, [&](char* out) {
        return dll_bak_get_db_file_path(static_cast<uint16_t>(index), out, p.get());
    });
}

ZT_JNI(jint, dll_1bak_1info_1get)(
    JNIEnv* env, jobject, jbyteArray path, jint path_len, jbyteArray db_name, jbyteArray bak_name, jbyteArray text,
    jobject type, jobject offline, jbyteArray time_text, jbyteArray base_name, jobject page_size,
    jobject extent_size, jobject case_flag, jobject system_word, jobject redo_page_size, jobject unicode_flag,
    jobject db_version, jobject dec_int64_flag, jbyteArray version_text, jobject reserved, jobject arch_flag,
    jbyteArray arch_style, jbyteArray arch_dir, jbyteArray bak_dir, jobject enc_type, jobject compress) {
    jni_text_in<NAME_IN> p(env, path, path_len);
    char o_db_name[INFO_NAME] = {}, o_bak_name[INFO_NAME] = {}, o_text[INFO_PATH] = {};
    char o_time[INFO_NAME] = {}, o_base[INFO_NAME] = {}, o_version[INFO_NAME] = {};
    char o_style[INFO_NAME] = {}, o_arch_dir[INFO_PATH] = {}, o_bak_dir[INFO_PATH] = {};
    uint32_t o_type = 0, o_offline = 0, o_page = 0, o_extent = 0, o_case = 0, o_system = 0, o_redo = 0;
    uint32_t o_unicode = 0, o_db_version = 0, o_dec = 0, o_reserved = 0, o_arch_flag = 0, o_enc = 0;
    uint32_t o_compress = 0;
    int r = dll_bak_info_get(p.get(), o_db_name, o_bak_name, o_text, &o_type, &o_offline, o_time, o_base, &o_page,
                             &o_extent, &o_case, &o_system, &o_redo, &o_unicode, &o_db_version, &o_dec, o_version,
                             &o_reserved, &o_arch_flag, o_style, o_arch_dir, o_bak_dir, &o_enc, &o_compress);
    if (r != 1) return r;
    array_set(env, db_name, o_db_name);
    array_set(env, bak_name, o_bak_name);
    array_set(env, text, o_text);
    holder_set(env, type, o_type);
    holder_set(env, offline, o_offline);
    array_set(env, time_text, o_time);
    array_set(env, base_name, o_base);
    holder_set(env, page_size, o_page);
    holder_set(env, extent_size, o_extent);
    holder_set(env, case_flag, o_case);
    holder_set(env, system_word, o_system);
    holder_set(env, redo_page_size, o_redo);
    holder_set(env, unicode_flag, o_unicode);
    holder_set(env, db_version, o_db_version);
    holder_set(env, dec_int64_flag, o_dec);
    array_set(env, version_text, o_version);
    holder_set(env, reserved, o_reserved);
    holder_set(env, arch_flag, o_arch_flag);
    array_set(env, arch_style, o_style);
    array_set(env, arch_dir, o_arch_dir);
    array_set(env, bak_dir, o_bak_dir);
    holder_set(env, enc_type, o_enc);
    holder_set(env, compress, o_compress);
    return r;
}

// The backup list.

ZT_JNI(jint, dll_1bak_1get_1num)(JNIEnv* env, jobject, jbyteArray db, jint db_len) {
    return with_text<NAME_IN>(env, db, db_len, dll_bak_get_num);
}

ZT_JNI(jint, dll_1bak_1get_1by_1id)(JNIEnv* env, jobject, jint index, jbyteArray db, jint db_len, jobject sink) {
    jni_text_in<NAME_IN> name(env, db, db_len);
    return with_sink<PATH_OUT>(env, sink, [&](char* out) { return dll_bak_get_by_id(index, name.get(), out); });
}

ZT_JNI(jint, dll_1bak_1get_1by_1name)(JNIEnv* env, jobject, jbyteArray bak, jint bak_len,
                                      jbyteArray db, jint db_len, jobject sink) {
    jni_text_in<PATH_IN> bak_name(env, bak, bak_len);
    jni_text_in<PATH_IN> db_name(env, db, db_len);
    return with_sink<PATH_OUT>(env, sink,
                               [&](char* out) { return dll_bak_get_by_name(bak_name.get(), db_name.get(), out); });
}

ZT_JNI(jint, dll_1bak_1del)(JNIEnv* env, jobject, jbyteArray bak, jint bak_len, jbyteArray db, jint db_len) {
    jni_text_in<NAME_IN> bak_name(env, bak, bak_len);
    jni_text_in<NAME_IN> db_name(env, db, db_len);
    return dll_bak_del(bak_name.get(), db_name.get());
}

ZT_JNI(jint, dll_1bak_1refresh)(JNIEnv*, jobject) { return dll_bak_refresh(); }

ZT_JNI(jint, dll_1bak_1db_1has_1backup)(JNIEnv* env, jobject, jbyteArray db, jint db_len) {
    return with_text<NAME_IN>(env, db, db_len, dll_bak_db_has_bakcup);
}

// Restore. The C functions do their own checks; a null Java array reaches
// them as a null text, which each refuses.

ZT_JNI(jint, dll_1res_1init)(JNIEnv* env, jobject, jbyteArray path, jint path_len, jint this_only) {
    jni_text_in<PATH_IN> p(env, path, path_len);
    return dll_res_init(p.get(), static_cast<uint32_t>(this_only));
}

ZT_JNI(jint, dll_1res_1set_1db_1name)(JNIEnv* env, jobject, jbyteArray db, jint db_len) {
    return with_text<NAME_IN>(env, db, db_len, dll_res_set_db_name);
}

ZT_JNI(jint, dll_1res_1set_1arch_1num)(JNIEnv*, jobject, jint count) { return dll_res_set_arch_num(count); }

ZT_JNI(jint, dll_1res_1set_1arch_1path)(JNIEnv* env, jobject, jint index, jbyteArray path, jint path_len) {
    jni_text_in<LONG_IN> p(env, path, path_len);
    return dll_res_set_arch_path(index, p.get());
}

ZT_JNI(jint, dll_1res_1set_1file_1path)(JNIEnv* env, jobject, jint file_no, jbyteArray path, jint path_len) {
    jni_text_in<PATH_IN> p(env, path, path_len);
    return dll_res_set_file_path(static_cast<uint32_t>(file_no), p.get());
}

ZT_JNI(jint, dll_1res_1set_1arch_1flag)(JNIEnv*, jobject, jint flag) { return dll_res_set_arch_flag(flag); }

ZT_JNI(jint, dll_1res_1set_1arch_1style)(JNIEnv* env, jobject, jbyteArray style, jint style_len) {
    return with_text<NAME_IN>(env, style, style_len, dll_res_set_arch_style);
}

ZT_JNI(jint, dll_1res_1set_1arch_1dir)(JNIEnv* env, jobject, jbyteArray dir, jint dir_len) {
    return with_text<PATH_IN>(env, dir, dir_len, dll_res_set_arch_dir);
}

ZT_JNI(jint, dll_1res_1set_1bak_1dir)(JNIEnv* env, jobject, jbyteArray dir, jint dir_len) {
    return with_text<PATH_IN>(env, dir, dir_len, dll_res_set_bak_dir);
}

ZT_JNI(jint, dll_1res_1set_1until_1time)(JNIEnv* env, jobject, jbyteArray time, jint time_len) {
    return with_text<NAME_IN>(env, time, time_len, dll_res_set_until_time);
}

ZT_JNI(jint, dll_1res_1set_1password)(JNIEnv* env, jobject, jbyteArray pwd, jint pwd_len) {
    return with_text<NAME_IN>(env, pwd, pwd_len, dll_res_set_password);
}

ZT_JNI(jint, dll_1res_1exec)(JNIEnv*, jobject) { return dll_res_exec(); }

ZT_JNI(jint, dll_1res_1release)(JNIEnv*, jobject) { return dll_res_release(); }

#endif  // ZT_HAVE_JNI
