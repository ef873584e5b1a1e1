#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/platform.h"

namespace trel {
namespace {

// Formats here and hands the finished text to the log as "%s", so the library imports exactly
// __android_log_print and a message can never be read as a format of its own.
void logFormatted(int priority, const char* format, va_list arguments) {
  char line[kMaxLogLine];
  const char* text = line;
  // Most lines are constant texts: one without a conversion is its own line, handed over as it
  // is (the same text vsnprintf would make), unless it would have to be cut.
  if (std::strchr(format, '%') == nullptr && std::strlen(format) < kMaxLogLine) {
    text = format;
  } else if (std::vsnprintf(line, sizeof line, format, arguments) < 0) {
    // A format the C library cannot render (an encoding error) leaves an empty line, not garbage.
    line[0] = '\0';
  }
  __android_log_print(priority, kLogTag, "%s", text);
}

}  // namespace

void logInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logFormatted(kLogPriorityInfo, format, arguments);
  va_end(arguments);
}

void logError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logFormatted(kLogPriorityError, format, arguments);
  va_end(arguments);
}

}  // namespace trel
