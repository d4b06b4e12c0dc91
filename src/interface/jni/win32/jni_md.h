/*
 * The machine-dependent part of the JNI header for Windows, used when the
 * JDK at hand was built for another platform (a cross build on Linux) and so
 * ships no Windows jni_md.h. jni.h includes it; nothing else does.
 *
 * The sizes are the ones every JVM uses: jbyte 8, jint 32 and jlong 64 bits,
 * all signed. Windows keeps long at 32 bits on both x86 and x64, and JDKs for
 * Windows spell jint as long, so a bridge built against this header has the
 * same types as one built against a Windows JDK. Native methods are
 * __stdcall: on 32-bit x86 the callee pops its arguments, and on x64 the
 * keyword changes nothing.
 */
#ifndef VELBRIN_WIN32_JNI_MD_H
#define VELBRIN_WIN32_JNI_MD_H

#ifndef JNIEXPORT
#define JNIEXPORT __declspec(dllexport)
#endif
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
#if defined(__GNUC__)
typedef long long jlong;
#else
typedef __int64 jlong;
#endif
typedef signed char jbyte;

#endif /* VELBRIN_WIN32_JNI_MD_H */
