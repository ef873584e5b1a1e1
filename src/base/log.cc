#include "base/log.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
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

void logText(int priority, const char* text) { __android_log_print(priority, kLogTag, "%s", text); }

void logTextAndNumber(int priority, std::string_view text, int64_t number) {
  char line[kMaxLogLine];
  std::memcpy(line, text.data(), text.size());
  char* out = line + text.size();
  // The digits by hand: std::to_chars would bring its digit table along as an exported symbol.
  // Room for the longest number (a sign and 19 digits) and the NUL is the caller's to leave.
  uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : number;
  if (number < 0) *out++ = '-';
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count != 0) *out++ = digits[--count];
  *out = '\0';
  __android_log_print(priority, kLogTag, "%s", line);
}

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
