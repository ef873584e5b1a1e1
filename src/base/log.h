// Logging: every message of the library goes to the Android log under one tag.
//
// Info (4) for progress and success, error (6) for failures. Formats are one line without a
// trailing newline; the compiler checks each call's arguments against its format.
#ifndef TREL_SRC_BASE_LOG_H_
#define TREL_SRC_BASE_LOG_H_

namespace trel {

inline constexpr char kLogTag[] = "TRELAgent_JNI";
inline constexpr int kLogPriorityInfo = 4;
inline constexpr int kLogPriorityError = 6;
// A line is cut to this many bytes less one (its NUL). The longest line the library logs is far
// below it; logcat itself cuts near 4 KiB.
inline constexpr int kMaxLogLine = 1024;

void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace trel

#endif  // TREL_SRC_BASE_LOG_H_
