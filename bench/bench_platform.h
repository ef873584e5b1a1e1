// The benchmarks' platform stand-ins (bench_platform.cc): a counting log sink and a heap
// allocation counter for the calling thread.
#ifndef TREL_BENCH_BENCH_PLATFORM_H_
#define TREL_BENCH_BENCH_PLATFORM_H_

#include <cstdint>

#define TREL_BENCH_EXPORT __attribute__((visibility("default")))

extern "C" {
// trelBenchCountBegin starts counting this thread's heap allocations from 0.
TREL_BENCH_EXPORT void trelBenchCountBegin(void);
// trelBenchCountEnd stops counting and answers the allocations since trelBenchCountBegin.
TREL_BENCH_EXPORT uint64_t trelBenchCountEnd(void);
// trelBenchLogLines answers the lines this thread has logged.
TREL_BENCH_EXPORT uint64_t trelBenchLogLines(void);
}

#endif  // TREL_BENCH_BENCH_PLATFORM_H_
