// What the benchmarks put in place of the platform: a log sink that only counts lines, and a
// heap allocation counter. Linked into the C++ benchmark and preloaded (LD_PRELOAD) into the JVM
// benchmark, so in both the library's calls resolve here first.
//
// - __android_log_print: the library formats every line itself and hands it over as "%s"; the
//   sink takes the line's length and drops it. What logd costs on a phone lies outside the
//   library and is left out of both sides of every ratio alike.
// - malloc, calloc, realloc: counted while the calling thread has counting switched on
//   (trelBenchCountBegin / trelBenchCountEnd), then passed to the C library's allocator. Other
//   threads (the JVM's compiler and collector) are never counted.
#include "bench_platform.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {

// Initial-exec TLS: usable from the first malloc of the process, before any lazy TLS set-up.
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t allocations = 0;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t logLines = 0;

}  // namespace

extern "C" {

TREL_BENCH_EXPORT int __android_log_print(int /*priority*/, const char* /*tag*/, const char* format,
                                          ...) {
  va_list arguments;
  va_start(arguments, format);
  const char* line = va_arg(arguments, const char*);  // the library always passes "%s", line
  va_end(arguments);
  ++logLines;
  return line != nullptr && format != nullptr ? 1 : 0;
}

TREL_BENCH_EXPORT void* malloc(size_t size) {
  if (counting) ++allocations;
  return __libc_malloc(size);
}

TREL_BENCH_EXPORT void* calloc(size_t count, size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(count, size);
}

TREL_BENCH_EXPORT void* realloc(void* pointer, size_t size) {
  if (counting) ++allocations;
  return __libc_realloc(pointer, size);
}

TREL_BENCH_EXPORT void trelBenchCountBegin(void) {
  allocations = 0;
  counting = true;
}

TREL_BENCH_EXPORT uint64_t trelBenchCountEnd(void) {
  counting = false;
  return allocations;
}

TREL_BENCH_EXPORT uint64_t trelBenchLogLines(void) { return logLines; }

}  // extern "C"
