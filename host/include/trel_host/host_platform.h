/*
 * host_platform.h: the host stand-in for the two Android platform services the agent imports,
 * __android_log_print (liblog) and __system_property_get (libc), and the hooks that tests and
 * command-line runs use to observe and steer them. Never part of the shipped library.
 *
 * Log sink: every message is recorded in memory (priority, tag, formatted text), oldest dropped
 * past 65536 lines. With TREL_HOST_LOG_STDERR=1 in the environment each message is also printed to
 * stderr in logcat's brief form: "I/TRELAgent_JNI: text".
 *
 * Property store: answered from an in-process table that tests set; a name not in the table is
 * looked up in the environment variable TREL_HOST_PROPERTIES, a ';'-separated list of
 * name=value pairs (for example "ro.qmx.countryiso_code=CN").
 */
#ifndef TREL_HOST_HOST_PLATFORM_H_
#define TREL_HOST_HOST_PLATFORM_H_

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define TREL_HOST_API __attribute__((visibility("default")))
#else
#define TREL_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The platform services themselves, as Android declares them. */
TREL_HOST_API int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
TREL_HOST_API int __system_property_get(const char* name, char* value);

/* Android's limit on a property value, NUL included. */
#define TREL_HOST_PROPERTY_VALUE_MAX 92

/* Log sink. */
TREL_HOST_API void trelHostLogClear(void);
TREL_HOST_API size_t trelHostLogCount(void);
/* Copies line `index` (0 = oldest kept); texts are cut to fit and NUL-terminated. Returns 0, or
 * -1 when there is no such line. */
TREL_HOST_API int trelHostLogLine(size_t index, int* priority, char* tag, size_t tagSize,
                                  char* text, size_t textSize);

/* Property store. A null value removes the name from the table. */
TREL_HOST_API void trelHostSetProperty(const char* name, const char* value);
TREL_HOST_API void trelHostClearProperties(void);

#ifdef __cplusplus
}
#endif

#endif /* TREL_HOST_HOST_PLATFORM_H_ */
