// The text arguments of the JNI bridge: a Java byte array copied into a
// bounded buffer of the native method's own.
#pragma once

#include <jni.h>

#include <cstddef>

#include "os/os_mem.h"

// A text argument: bytes 0 .. length - 1 of a Java byte array, zero-ended in a
// buffer of N bytes. A length at or above N is cut to N - 1, a negative one
// counts as 0, and one beyond the array's end stops at its end.
template <size_t N>
class jni_text_in {
public:
    jni_text_in(JNIEnv* env, jbyteArray array, jint length) {
        static_assert(N >= 1);
        buf_[0] = '\0';
        if (array == nullptr) return;
        present_ = true;
        jsize n = length < 0 ? 0 : length;
        if (static_cast<size_t>(n) > N - 1) n = static_cast<jsize>(N - 1);
        jsize have = env->GetArrayLength(array);
        if (n > have) n = have;
        if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(buf_));
        buf_[n] = '\0';
    }
    // A text may be a password: it does not stay behind on the stack.
    ~jni_text_in() { os_mem_wipe(buf_, sizeof buf_); }
    jni_text_in(const jni_text_in&) = delete;
    jni_text_in& operator=(const jni_text_in&) = delete;

    const char* get() const { return present_ ? buf_ : nullptr; }

private:
    char buf_[N];
    bool present_ = false;
};
