// The five native methods of com.tamzo.profileindex.document.docindex.DocIndexImplV2Native.
//
// Every method catches at its own boundary: nothing of C++ may unwind into the
// virtual machine, and every failure becomes exactly one Java exception that
// takes effect once the method has returned. Where a method answers without a
// failure, no Java exception is left pending.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "index/DocIndexImpl.h"
#include "index/IndexFormat.h"
#include "interface/Errors.h"
#include "interface/MatchList.h"

namespace docindex {
namespace {

constexpr const char* kJavaIOException = "java/io/IOException";
constexpr const char* kJavaRuntimeException = "java/lang/RuntimeException";
constexpr const char* kJavaIllegalArgumentException = "java/lang/IllegalArgumentException";
constexpr const char* kJavaNullPointerException = "java/lang/NullPointerException";

constexpr const char* kPendingJavaExceptionMessage = "Java exception occurred";
constexpr const char* kOutOfMemoryMessage = "Native out of memory occurred";
constexpr const char* kGenericFailureMessage = "JNI: failed";

// The result array: the entry count as one word, then per entry the document
// number as one word, a score byte and an exact byte.
constexpr std::size_t kScoreBytes = 1;
constexpr std::size_t kExactBytes = 1;
constexpr std::size_t kEntryBytes = kWordLength + kScoreBytes + kExactBytes;

// A failure the bridge itself detects in its arguments, raised in Java as the
// named class with this message. The boundary translates it like every other
// failure, so a method body only ever throws.
class JavaArgumentException : public std::exception {
public:
    JavaArgumentException(const char* className, std::string message)
        : className_(className), message_(std::move(message)) {}
    const char* className() const noexcept { return className_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    const char* className_;
    std::string message_;
};

// If the virtual machine reports a pending exception, take it over: clear it
// and continue as a native failure, which the boundary turns into its own
// Java exception.
void checkJavaException(JNIEnv* env) {
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionClear();
        throw NativeException(kPendingJavaExceptionMessage);
    }
}

// Raises a Java exception that takes effect when the native method returns.
// An unknown class name falls back to RuntimeException, so some exception is
// always raised.
void throwJavaException(JNIEnv* env, const char* className, const char* message) noexcept {
    // FindClass and ThrowNew must not run with an exception pending.
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionClear();
    }
    jclass exceptionClass = env->FindClass(className);
    if (exceptionClass == nullptr) {
        env->ExceptionClear();  // the NoClassDefFoundError of the failed lookup
        exceptionClass = env->FindClass(kJavaRuntimeException);
        if (exceptionClass == nullptr) {
            return;  // the lookup's own error stays pending: still one Java exception
        }
    }
    env->ThrowNew(exceptionClass, message);
    env->DeleteLocalRef(exceptionClass);
}

// How IOException and WrongVersionException reach Java: creation passes their
// message on as a java.io.IOException; the find methods cannot meet them from
// the index and report them generically.
enum class IndexFailures { PassOn, Generic };

// Runs body and turns every C++ failure into one Java exception, returning
// fallback in that case. This is the only place where the bridge raises a Java
// exception.
template <class Result, class Body>
Result translateFailures(JNIEnv* env, IndexFailures indexFailures, Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (const JavaArgumentException& e) {
        throwJavaException(env, e.className(), e.what());
    } catch (const IOException& e) {
        if (indexFailures == IndexFailures::PassOn) {
            throwJavaException(env, kJavaIOException, e.what());
        } else {
            throwJavaException(env, kJavaRuntimeException, kGenericFailureMessage);
        }
    } catch (const WrongVersionException& e) {
        if (indexFailures == IndexFailures::PassOn) {
            throwJavaException(env, kJavaIOException, e.what());
        } else {
            throwJavaException(env, kJavaRuntimeException, kGenericFailureMessage);
        }
    } catch (const NativeException& e) {
        throwJavaException(env, kJavaRuntimeException, e.what());
    } catch (const std::bad_alloc&) {
        throwJavaException(env, kJavaRuntimeException, kOutOfMemoryMessage);
    } catch (...) {
        throwJavaException(env, kJavaRuntimeException, kGenericFailureMessage);
    }
    return fallback;
}

// The modified UTF-8 characters of a Java string, released on every way out.
class StringUtfChars {
public:
    StringUtfChars(JNIEnv* env, jstring string) : env_(env), string_(string) {
        chars_ = env_->GetStringUTFChars(string_, nullptr);
        if (env_->ExceptionCheck() == JNI_TRUE || chars_ == nullptr) {
            // The destructor does not run for a constructor that throws.
            release();
            checkJavaException(env_);
            throw NativeException(kPendingJavaExceptionMessage);
        }
    }
    StringUtfChars(const StringUtfChars&) = delete;
    StringUtfChars& operator=(const StringUtfChars&) = delete;
    ~StringUtfChars() { release(); }

    const char* get() const { return chars_; }

    void release() noexcept {
        if (chars_ != nullptr) {
            env_->ReleaseStringUTFChars(string_, chars_);
            chars_ = nullptr;
        }
    }

private:
    JNIEnv* env_;
    jstring string_;
    const char* chars_ = nullptr;
};

DocIndexImpl* handleFrom(jlong value) {
    // On a 32-bit platform the address part is the low half of the value.
    return reinterpret_cast<DocIndexImpl*>(static_cast<std::intptr_t>(value));
}

jlong valueOf(DocIndexImpl* handle) {
    // Through the signed integer type so that a 32-bit address is sign extended.
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(handle));
}

// The memory of a direct buffer and its capacity in bytes; a null address when
// buffer is null or not direct.
struct DirectMemory {
    void* address = nullptr;
    std::uint64_t capacity = 0;
};

DirectMemory directMemoryOf(JNIEnv* env, jobject buffer) {
    DirectMemory memory;
    // The virtual machine does not check for null here and would crash.
    if (buffer == nullptr) {
        return memory;
    }
    void* address = env->GetDirectBufferAddress(buffer);
    checkJavaException(env);
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    checkJavaException(env);
    if (address == nullptr || capacity < 0) {
        return memory;
    }
    memory.address = address;
    memory.capacity = static_cast<std::uint64_t>(capacity);
    return memory;
}

// The bytes of the result array for a sorted, non-empty list; every word most
// significant byte first, like the index file.
std::vector<unsigned char> serializeMatches(const MatchList& list) {
    const std::size_t count = list.matches.size();
    constexpr auto kLargestArray = static_cast<std::size_t>(std::numeric_limits<jsize>::max());
    if (count > (kLargestArray - kWordLength) / kEntryBytes) {
        throw std::length_error("result does not fit in a Java array");
    }
    std::vector<unsigned char> bytes(kWordLength + kEntryBytes * count);
    unsigned char* out = bytes.data();
    storeBigEndian32(static_cast<uint32_t>(count), out);
    out += kWordLength;
    for (const DocumentMatch& match : list.matches) {
        storeBigEndian32(match.documentNumber, out);
        out[kWordLength] = match.score;
        out[kWordLength + kScoreBytes] = match.exact != 0 ? 1 : 0;
        out += kEntryBytes;
    }
    return bytes;
}

// A new Java array holding bytes; the size guard of serializeMatches keeps its
// length within jsize.
jbyteArray newJavaByteArray(JNIEnv* env, const std::vector<unsigned char>& bytes) {
    const auto length = static_cast<jsize>(bytes.size());
    jbyteArray array = env->NewByteArray(length);
    checkJavaException(env);
    if (array == nullptr) {
        throw NativeException(kPendingJavaExceptionMessage);
    }
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
    checkJavaException(env);
    return array;
}

// What both find methods do with the engine's list.
jbyteArray toResultArray(JNIEnv* env, MatchList list) {
    ensureSorted(list);
    if (list.matches.empty()) {
        return nullptr;
    }
    return newJavaByteArray(env, serializeMatches(list));
}

std::string countMessage(std::uint32_t count, std::uint64_t codeUnitsHeld) {
    std::ostringstream message;
    message << "count of code units " << count << " exceeds the " << codeUnitsHeld
            << " code units that the text buffer holds";
    return message.str();
}

}  // namespace
}  // namespace docindex

using docindex::IndexFailures;
using docindex::translateFailures;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tamzo_profileindex_document_docindex_DocIndexImplV2Native_createDocIndexImpl(
    JNIEnv* env, jclass, jint binaryLimit, jstring indexPath) {
    return translateFailures(env, IndexFailures::PassOn, jlong{0}, [&]() -> jlong {
        if (indexPath == nullptr) {
            // GetStringUTFChars would crash the virtual machine on null.
            throw docindex::JavaArgumentException(docindex::kJavaNullPointerException, "indexPath");
        }
        docindex::StringUtfChars chars(env, indexPath);
        const std::string path(chars.get());
        std::unique_ptr<DocIndexImpl> handle(new DocIndexImpl(static_cast<uint32_t>(binaryLimit), path));
        chars.release();
        docindex::checkJavaException(env);
        return docindex::valueOf(handle.release());
    });
}

JNIEXPORT void JNICALL Java_com_tamzo_profileindex_document_docindex_DocIndexImplV2Native_destroyDocIndexImpl(
    JNIEnv*, jclass, jlong handle) {
    if (handle == 0) {
        return;
    }
    delete docindex::handleFrom(handle);
}

JNIEXPORT jboolean JNICALL Java_com_tamzo_profileindex_document_docindex_DocIndexImplV2Native_doesContentSizeExist(
    JNIEnv*, jclass, jlong handle, jint size) {
    if (handle == 0) {
        return JNI_FALSE;
    }
    try {
        return docindex::handleFrom(handle)->containsContentSize(static_cast<uint32_t>(size)) ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        return JNI_FALSE;  // a membership test has no failure to report
    }
}

JNIEXPORT jbyteArray JNICALL
Java_com_tamzo_profileindex_document_docindex_DocIndexImplV2Native_findBinaryDocMatchesByMD5(JNIEnv* env, jclass,
                                                                                             jlong handle,
                                                                                             jobject digestBuffer) {
    if (handle == 0) {
        return nullptr;
    }
    return translateFailures(env, IndexFailures::Generic, jbyteArray{nullptr}, [&]() -> jbyteArray {
        const docindex::DirectMemory memory = docindex::directMemoryOf(env, digestBuffer);
        // Like a text buffer that is not direct: no digest, so no match.
        if (memory.address == nullptr || memory.capacity < docindex::kDigestLength) {
            return nullptr;
        }
        const auto* bytes = static_cast<const unsigned char*>(memory.address);
        const std::vector<unsigned char> digest(bytes, bytes + docindex::kDigestLength);
        return docindex::toResultArray(env, docindex::handleFrom(handle)->findMatchesByDigest(digest));
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_tamzo_profileindex_document_docindex_DocIndexImplV2Native_findPartialDocMatches(
    JNIEnv* env, jclass, jlong handle, jobject textBuffer, jint count, jint threshold) {
    if (handle == 0) {
        return nullptr;
    }
    return translateFailures(env, IndexFailures::Generic, jbyteArray{nullptr}, [&]() -> jbyteArray {
        const docindex::DirectMemory memory = docindex::directMemoryOf(env, textBuffer);
        if (memory.address == nullptr) {
            return nullptr;  // the engine answers a null text with no match
        }
        // The count is unsigned, so a negative int asks for billions of code
        // units; either way the pass would read past the buffer's memory.
        const auto codeUnits = static_cast<uint32_t>(count);
        const std::uint64_t codeUnitsHeld = memory.capacity / sizeof(uint16_t);
        if (codeUnits > codeUnitsHeld) {
            throw docindex::JavaArgumentException(docindex::kJavaIllegalArgumentException,
                                                  docindex::countMessage(codeUnits, codeUnitsHeld));
        }
        const auto* text = static_cast<const uint16_t*>(memory.address);
        // A buffer sliced at an odd byte offset cannot be read as code units in
        // place; it is read through an aligned copy instead.
        std::vector<uint16_t> alignedCopy;
        if (reinterpret_cast<std::uintptr_t>(memory.address) % alignof(uint16_t) != 0) {
            alignedCopy.resize(codeUnits);
            std::memcpy(alignedCopy.data(), memory.address, codeUnits * sizeof(uint16_t));
            text = alignedCopy.data();
        }
        return docindex::toResultArray(env, docindex::handleFrom(handle)->findPartialMatches(text, codeUnits, threshold));
    });
}

}  // extern "C"
