// C++ view of the host log sink for tests.
#ifndef TREL_HOST_CAPTURED_LOG_H_
#define TREL_HOST_CAPTURED_LOG_H_

#include <ostream>
#include <string>
#include <vector>

#include "trel_host/host_platform.h"

namespace trel::host {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;

  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << line.priority << "/" << line.tag << ": " << line.text;
}

// The lines recorded since the last clear, oldest first.
inline std::vector<LogLine> capturedLog() {
  std::vector<LogLine> lines;
  const size_t count = trelHostLogCount();
  for (size_t i = 0; i < count; ++i) {
    int priority = 0;
    char tag[128];
    std::string text(8192, '\0');
    if (trelHostLogLine(i, &priority, tag, sizeof tag, text.data(), text.size()) != 0) break;
    text.resize(text.find('\0'));
    lines.push_back({priority, tag, std::move(text)});
  }
  return lines;
}

// Shorthands for expected lines under the library's tag.
inline LogLine info(std::string text) { return {4, "TRELAgent_JNI", std::move(text)}; }
inline LogLine error(std::string text) { return {6, "TRELAgent_JNI", std::move(text)}; }

}  // namespace trel::host

#endif  // TREL_HOST_CAPTURED_LOG_H_
