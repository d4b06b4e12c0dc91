// The native methods of com.tamzo.profileindex.document.docindex.scan.ScanNative,
// each a thin call of the scanning library's C interface.
//
// A method returns at once when a Java exception is pending, after freeing
// what it holds: every helper that can meet one says so in what it returns.
// No C++ exception leaves a method: the only one the glue can meet is
// std::bad_alloc, and each method's guard turns it into an OutOfMemoryError.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "VelbrinScan.h"

namespace {

constexpr const char* kIOException = "java/io/IOException";
constexpr const char* kIllegalArgumentException = "java/lang/IllegalArgumentException";
constexpr const char* kNullPointerException = "java/lang/NullPointerException";
constexpr const char* kOutOfMemoryError = "java/lang/OutOfMemoryError";
constexpr const char* kRuntimeException = "java/lang/RuntimeException";

// The library returns no message only when it could not allocate one.
constexpr const char* kNoMessage = "out of memory";

bool pending(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

// Raises a Java exception of this class, or of RuntimeException when the
// class cannot be found, unless one is pending already, which then stays the
// one raised; returns true: an exception is pending.
bool raise(JNIEnv* env, const char* className, const char* message) noexcept {
    if (pending(env)) {
        return true;
    }
    jclass exceptionClass = env->FindClass(className);
    if (exceptionClass == nullptr) {
        env->ExceptionClear();
        exceptionClass = env->FindClass(kRuntimeException);
        if (exceptionClass == nullptr) {
            return true;  // the lookup's own error is pending
        }
    }
    env->ThrowNew(exceptionClass, message);
    env->DeleteLocalRef(exceptionClass);
    return true;
}

// A message the library set in *errptr, freed on every way out.
class Message {
public:
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { velbrin_free(text_); }

    char** out() { return &text_; }
    const char* text() const { return text_ != nullptr ? text_ : kNoMessage; }

private:
    char* text_ = nullptr;
};

class Options {
public:
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { velbrin_options_destroy(options_); }

    // Null until create: the library takes null for the defaults.
    velbrin_options* get() const { return options_; }
    velbrin_options* create() { return options_ = velbrin_options_create(); }

private:
    velbrin_options* options_ = nullptr;
};

// A local reference deleted on every way out, so that loops over arrays do
// not fill the method's local frame.
template <class Reference>
class LocalRef {
public:
    LocalRef(JNIEnv* env, Reference reference) : env_(env), reference_(reference) {}
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    ~LocalRef() {
        if (reference_ != nullptr) {
            env_->DeleteLocalRef(reference_);
        }
    }

    Reference get() const { return reference_; }
    Reference release() {
        Reference reference = reference_;
        reference_ = nullptr;
        return reference;
    }

private:
    JNIEnv* env_;
    Reference reference_;
};

// The elements of a Java byte array, given back unchanged on every way out;
// none, with an exception pending, for a null array or one that cannot be
// pinned.
class ByteElements {
public:
    ByteElements(JNIEnv* env, jbyteArray array, const char* what) : env_(env), array_(array) {
        if (array_ == nullptr) {
            raise(env_, kNullPointerException, what);
            return;
        }
        size_ = static_cast<std::size_t>(env_->GetArrayLength(array_));
        elements_ = env_->GetByteArrayElements(array_, nullptr);
        if (elements_ == nullptr) {
            raise(env_, kOutOfMemoryError, "the bytes to scan could not be pinned");
        }
    }
    ByteElements(const ByteElements&) = delete;
    ByteElements& operator=(const ByteElements&) = delete;
    ~ByteElements() {
        if (elements_ != nullptr) {
            env_->ReleaseByteArrayElements(array_, elements_, JNI_ABORT);
        }
    }

    const jbyte* get() const { return elements_; }
    std::size_t size() const { return size_; }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jbyte* elements_ = nullptr;
    std::size_t size_ = 0;
};

// The bytes of a Java array as a C string; false with an exception pending
// when there are none or they hold a NUL, which would cut the string short.
bool stringOf(JNIEnv* env, jbyteArray array, const char* what, std::string& text) {
    if (array == nullptr) {
        return !raise(env, kNullPointerException, what);
    }
    const jsize length = env->GetArrayLength(array);
    text.resize(static_cast<std::size_t>(length));
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(&text[0]));
    if (pending(env)) {
        return false;
    }
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        const std::string message = std::string(what) + " holds a NUL byte";
        return !raise(env, kIllegalArgumentException, message.c_str());
    }
    return true;
}

// Options set from alternating names and values; none (the defaults) for a
// null array. False with an IllegalArgumentException pending for one the
// library refuses.
bool optionsOf(JNIEnv* env, jobjectArray pairs, Options& options) {
    if (pairs == nullptr) {
        return true;
    }
    const jsize count = env->GetArrayLength(pairs);
    if (count % 2 != 0) {
        return !raise(env, kIllegalArgumentException, "options come as names and values");
    }
    if (options.create() == nullptr) {
        return !raise(env, kOutOfMemoryError, kNoMessage);
    }
    std::string name;
    std::string value;
    for (jsize i = 0; i < count; i += 2) {
        LocalRef<jobject> nameArray(env, env->GetObjectArrayElement(pairs, i));
        if (pending(env)) {
            return false;
        }
        LocalRef<jobject> valueArray(env, env->GetObjectArrayElement(pairs, i + 1));
        if (pending(env)) {
            return false;
        }
        if (!stringOf(env, static_cast<jbyteArray>(nameArray.get()), "option name", name) ||
            !stringOf(env, static_cast<jbyteArray>(valueArray.get()), "option value", value)) {
            return false;
        }
        Message error;
        if (velbrin_options_set(options.get(), name.c_str(), value.c_str(), error.out()) != 0) {
            return !raise(env, kIllegalArgumentException, error.text());
        }
    }
    return true;
}

// A new Java array of a string's bytes (of none for NULL); null with an
// exception pending when it cannot be made.
jbyteArray bytesOf(JNIEnv* env, const char* text) {
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > static_cast<std::size_t>(INT32_MAX)) {
        raise(env, kOutOfMemoryError, "a string longer than a Java array");
        return nullptr;
    }
    jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
    if (array == nullptr || pending(env)) {
        return nullptr;
    }
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(text));
    if (pending(env)) {
        env->DeleteLocalRef(array);
        return nullptr;
    }
    return array;
}

// A new byte[][] of the strings that text(i) gives for i below count; null
// with an exception pending when it cannot be made.
template <class Text>
jobjectArray byteArraysOf(JNIEnv* env, std::size_t count, Text text) {
    if (count > static_cast<std::size_t>(INT32_MAX)) {
        raise(env, kOutOfMemoryError, "more strings than a Java array holds");
        return nullptr;
    }
    LocalRef<jclass> byteArrayClass(env, env->FindClass("[B"));
    if (byteArrayClass.get() == nullptr || pending(env)) {
        return nullptr;
    }
    LocalRef<jobjectArray> arrays(env, env->NewObjectArray(static_cast<jsize>(count), byteArrayClass.get(), nullptr));
    if (arrays.get() == nullptr || pending(env)) {
        return nullptr;
    }
    for (std::size_t i = 0; i < count; ++i) {
        LocalRef<jbyteArray> element(env, bytesOf(env, text(i)));
        if (element.get() == nullptr) {
            return nullptr;
        }
        env->SetObjectArrayElement(arrays.get(), static_cast<jsize>(i), element.get());
        if (pending(env)) {
            return nullptr;
        }
    }
    return arrays.release();
}

// A count for Java; false with an exception pending when it does not fit.
bool javaCount(JNIEnv* env, std::size_t count, std::size_t each, jint& out) {
    if (count > static_cast<std::size_t>(INT32_MAX) / each) {
        return !raise(env, kOutOfMemoryError, "more entries than a Java array holds");
    }
    out = static_cast<jint>(count);
    return true;
}

template <class Handle>
Handle* handleOf(jlong value) {
    // On a 32-bit platform the address is the low half of the value.
    return reinterpret_cast<Handle*>(static_cast<std::intptr_t>(value));
}

template <class Handle>
jlong valueOf(Handle* handle) {
    // Through the signed integer type, so that a 32-bit address is sign
    // extended as the Java side sees it.
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(handle));
}

// Runs a method's body; std::bad_alloc, the one C++ exception its own
// strings can raise, becomes an OutOfMemoryError.
template <class Result, class Body>
Result guarded(JNIEnv* env, Result failed, Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        raise(env, kOutOfMemoryError, kNoMessage);
    } catch (...) {
        raise(env, kRuntimeException, "unexpected failure in the scanning library's Java glue");
    }
    return failed;
}

// What opening and the three scans share: the path (or name) and the options
// read, then make(name, options, errptr) run; the object it makes as a
// handle, or 0 with the library's message as an IOException (or what make
// itself raised).
template <class Make>
jlong madeWith(JNIEnv* env, jbyteArray nameArray, const char* what, jobjectArray pairs, Make make) {
    return guarded(env, jlong{0}, [&]() -> jlong {
        std::string name;
        Options options;
        if (!stringOf(env, nameArray, what, name) || !optionsOf(env, pairs, options)) {
            return 0;
        }
        Message error;
        auto* made = make(name.c_str(), options.get(), error.out());
        if (made == nullptr) {
            raise(env, kIOException, error.text());
            return 0;
        }
        return valueOf(made);
    });
}

const velbrin_result* resultFrom(jlong value) { return handleOf<const velbrin_result>(value); }

std::size_t indexFrom(jint i) { return i < 0 ? SIZE_MAX : static_cast<std::size_t>(i); }

// The numbers ScanNative.matchNumbers lists per match.
constexpr std::size_t kMatchNumbers = 6;

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_version(JNIEnv* env, jclass) {
    return env->NewStringUTF(velbrin_scan_version());
}

JNIEXPORT void JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_checkOptions(JNIEnv* env, jclass,
                                                                                                  jobjectArray pairs) {
    guarded(env, 0, [&] {
        Options options;
        optionsOf(env, pairs, options);
        return 0;
    });
}

JNIEXPORT jlong JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_open(JNIEnv* env, jclass,
                                                                                           jbyteArray pathArray,
                                                                                           jobjectArray pairs) {
    return madeWith(env, pathArray, "path", pairs, [](const char* path, const velbrin_options* options, char** error) {
        return velbrin_index_open_with(path, options, error);
    });
}

JNIEXPORT void JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_close(JNIEnv*, jclass,
                                                                                           jlong index) {
    velbrin_index_close(handleOf<velbrin_index>(index));
}

JNIEXPORT jlongArray JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_indexCounts(JNIEnv* env,
                                                                                                       jclass,
                                                                                                       jlong value) {
    const auto* index = handleOf<const velbrin_index>(value);
    const jlong counts[] = {static_cast<jlong>(velbrin_index_documents(index)),
                            static_cast<jlong>(velbrin_index_shards(index))};
    jlongArray array = env->NewLongArray(2);
    if (array == nullptr || pending(env)) {
        return nullptr;
    }
    env->SetLongArrayRegion(array, 0, 2, counts);
    return array;
}

JNIEXPORT jobjectArray JNICALL
Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_indexWarnings(JNIEnv* env, jclass, jlong value) {
    const auto* index = handleOf<const velbrin_index>(value);
    return byteArraysOf(env, velbrin_index_warning_count(index),
                        [&](std::size_t i) { return velbrin_index_warning(index, i); });
}

JNIEXPORT jlong JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_scanFile(JNIEnv* env, jclass,
                                                                                               jlong index,
                                                                                               jbyteArray pathArray,
                                                                                               jobjectArray pairs) {
    return madeWith(env, pathArray, "path", pairs, [&](const char* path, const velbrin_options* options, char** error) {
        return velbrin_scan_file_with(handleOf<velbrin_index>(index), path, options, error);
    });
}

JNIEXPORT jlong JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_scanBytes(
    JNIEnv* env, jclass, jlong index, jbyteArray data, jbyteArray nameArray, jobjectArray pairs) {
    return madeWith(env, nameArray, "name", pairs,
                    [&](const char* name, const velbrin_options* options, char** error) -> velbrin_result* {
                        ByteElements bytes(env, data, "data");
                        if (bytes.get() == nullptr) {
                            return nullptr;
                        }
                        return velbrin_scan_bytes_with(handleOf<velbrin_index>(index), bytes.get(), bytes.size(), name,
                                                       options, error);
                    });
}

JNIEXPORT jlong JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_scanText(
    JNIEnv* env, jclass, jlong index, jbyteArray utf8, jbyteArray nameArray, jobjectArray pairs) {
    return madeWith(env, nameArray, "name", pairs,
                    [&](const char* name, const velbrin_options* options, char** error) -> velbrin_result* {
                        ByteElements text(env, utf8, "text");
                        if (text.get() == nullptr) {
                            return nullptr;
                        }
                        return velbrin_scan_text_with(handleOf<velbrin_index>(index),
                                                      reinterpret_cast<const char*>(text.get()), text.size(), name,
                                                      options, error);
                    });
}

JNIEXPORT jint JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_contentCount(JNIEnv* env, jclass,
                                                                                                  jlong result) {
    jint count = 0;
    javaCount(env, velbrin_result_count(resultFrom(result)), 1, count);
    return count;
}

JNIEXPORT jobjectArray JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_contentTexts(
    JNIEnv* env, jclass, jlong value, jint content) {
    const velbrin_result* result = resultFrom(value);
    const std::size_t i = indexFrom(content);
    // In the order of ScanNative.JSON to ScanNative.NOTE.
    const char* const texts[] = {velbrin_result_json(result, i),  velbrin_result_name(result, i),
                                 velbrin_result_kind(result, i),  velbrin_result_container(result, i),
                                 velbrin_result_error(result, i), velbrin_result_note(result, i)};
    return byteArraysOf(env, sizeof texts / sizeof texts[0], [&](std::size_t k) { return texts[k]; });
}

JNIEXPORT jlong JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_contentBytes(JNIEnv*, jclass,
                                                                                                   jlong result,
                                                                                                   jint content) {
    return static_cast<jlong>(velbrin_result_bytes(resultFrom(result), indexFrom(content)));
}

JNIEXPORT jintArray JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_matchNumbers(JNIEnv* env,
                                                                                                       jclass,
                                                                                                       jlong value,
                                                                                                       jint content) {
    return guarded(env, jintArray{nullptr}, [&]() -> jintArray {
        const velbrin_result* result = resultFrom(value);
        const std::size_t i = indexFrom(content);
        jint count = 0;
        if (!javaCount(env, velbrin_result_match_count(result, i), kMatchNumbers, count)) {
            return nullptr;
        }
        // In the order of ScanNative.DOCUMENT to ScanNative.PATH_COUNT.
        std::vector<jint> numbers;
        numbers.reserve(static_cast<std::size_t>(count) * kMatchNumbers);
        for (jint j = 0; j < count; ++j) {
            const velbrin_match* match = velbrin_result_match(result, i, static_cast<std::size_t>(j));
            numbers.push_back(static_cast<jint>(velbrin_match_document(match)));
            numbers.push_back(velbrin_match_score(match));
            numbers.push_back(velbrin_match_exact(match) != 0 ? 1 : 0);
            numbers.push_back(velbrin_match_section(match));
            numbers.push_back(velbrin_match_share(match));
            jint paths = 0;
            if (!javaCount(env, velbrin_match_path_count(match), 1, paths)) {
                return nullptr;
            }
            numbers.push_back(paths);
        }
        const auto length = static_cast<jsize>(numbers.size());
        jintArray array = env->NewIntArray(length);
        if (array == nullptr || pending(env)) {
            return nullptr;
        }
        env->SetIntArrayRegion(array, 0, length, numbers.data());
        return array;
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_matchPaths(JNIEnv* env,
                                                                                                        jclass,
                                                                                                        jlong value,
                                                                                                        jint content) {
    return guarded(env, jobjectArray{nullptr}, [&]() -> jobjectArray {
        const velbrin_result* result = resultFrom(value);
        const std::size_t i = indexFrom(content);
        std::vector<const char*> paths;
        const std::size_t matches = velbrin_result_match_count(result, i);
        for (std::size_t j = 0; j < matches; ++j) {
            const velbrin_match* match = velbrin_result_match(result, i, j);
            const std::size_t count = velbrin_match_path_count(match);
            for (std::size_t k = 0; k < count; ++k) {
                paths.push_back(velbrin_match_path_at(match, k));
            }
        }
        return byteArraysOf(env, paths.size(), [&](std::size_t k) { return paths[k]; });
    });
}

JNIEXPORT void JNICALL Java_com_tamzo_profileindex_document_docindex_scan_ScanNative_freeResult(JNIEnv*, jclass,
                                                                                                jlong result) {
    velbrin_result_free(handleOf<velbrin_result>(result));
}

}  // extern "C"
