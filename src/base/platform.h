// The two platform services the library imports: the Android log and the system properties.
//
// On Android they come from liblog and libc. On a host build the library imports the very same
// names, which the host platform library (host/) supplies; nothing of the host is compiled in.
#ifndef TREL_SRC_BASE_PLATFORM_H_
#define TREL_SRC_BASE_PLATFORM_H_

#if defined(__ANDROID__)
#include <android/log.h>
#include <sys/system_properties.h>
#else
extern "C" {
int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Copies the property's value (at most 91 bytes and a NUL) into value, "" when it is unset;
// returns the value's length. value must hold 92 bytes.
int __system_property_get(const char* name, char* value);
}
#endif

#endif  // TREL_SRC_BASE_PLATFORM_H_
