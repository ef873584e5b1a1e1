// Logging: every message of the library goes to the Android log under one tag.
//
// Info (4) for progress and success, error (6) for failures. Formats are one line without a
// trailing newline; the compiler checks each call's arguments against its format.
#ifndef TREL_SRC_BASE_LOG_H_
#define TREL_SRC_BASE_LOG_H_

#include <cstdint>
#include <string_view>

namespace trel {

inline constexpr char kLogTag[] = "TRELAgent_JNI";
inline constexpr int kLogPriorityInfo = 4;
inline constexpr int kLogPriorityError = 6;
// A line is cut to this many bytes less one (its NUL). The longest line the library logs is far
// below it; logcat itself cuts near 4 KiB.
inline constexpr int kMaxLogLine = 1024;

void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The two shapes of line that need no formatted print, for callers that know the shape of their
// format when compiling (the package path's catalogue, format.h). logText logs `text`, which holds
// no conversion and is shorter than kMaxLogLine: the line logInfo or logError makes of it as a
// format. logTextAndNumber logs `text`, which holds no conversion and leaves room for 20
// characters in a line, followed by `number` in decimal: the line a format of `text` and "%d" (or
// "%u", for an unsigned number) makes.
void logText(int priority, const char* text);
void logTextAndNumber(int priority, std::string_view text, int64_t number);

}  // namespace trel

#endif  // TREL_SRC_BASE_LOG_H_
