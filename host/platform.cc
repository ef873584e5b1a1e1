// Host stand-ins for liblog's __android_log_print and libc's __system_property_get.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "trel_host/host_platform.h"

namespace {

// Keeps a bounded log and a property table in process memory, both guarded by one mutex. Logging
// formats the message, optionally echoes it to stderr, then appends it under the lock; the
// trelHostLog functions read that queue back by position. A property lookup asks the table first
// and the environment second.
constexpr size_t kMaxLines = 65536;

struct Line {
  int priority;
  std::string tag;
  std::string text;
};

// Function-local statics are built on first use, so logging also works from another file's static
// initializers.
std::mutex& lock() {
  static std::mutex instance;
  return instance;
}
std::deque<Line>& lines() {
  static std::deque<Line> instance;
  return instance;
}
std::map<std::string, std::string>& properties() {
  static std::map<std::string, std::string> instance;
  return instance;
}

// logcat's letters for the priorities 2 to 7.
char priorityLetter(int priority) {
  static constexpr char kLetters[] = "??VDIWEF";
  return priority >= 0 && priority < 8 ? kLetters[priority] : '?';
}

bool echoToStderr() {
  const char* flag = std::getenv("TREL_HOST_LOG_STDERR");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// Looks `name` up in TREL_HOST_PROPERTIES ("a=b;c=d").
bool environmentProperty(std::string_view name, std::string* value) {
  const char* list = std::getenv("TREL_HOST_PROPERTIES");
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view pair = rest.substr(0, end);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      *value = std::string(pair.substr(equals + 1));
      return true;
    }
    // Looking up c in "a=b;c=d" rejects "a=b", drops four characters and finds "c=d". The first
    // pair with the name wins, and its value may itself contain '='.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

size_t copyCut(const std::string& from, char* to, size_t size) {
  if (size == 0) return 0;
  // One byte is kept for the NUL, so a 92-byte property buffer holds at most 91 characters.
  const size_t count = std::min(from.size(), size - 1);
  std::memcpy(to, from.data(), count);
  to[count] = '\0';
  return count;
}

}  // namespace

extern "C" {

int __android_log_print(int priority, const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The measuring call below uses up its argument list, so the second pass needs its own copy.
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0 && std::vsnprintf(text.data(), text.size() + 1, format, again) < 0) text.clear();
  va_end(again);

  const std::string tagText = tag != nullptr ? tag : "";
  if (echoToStderr()) {
    (void)std::fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), tagText.c_str(),
                       text.c_str());
  }
  std::lock_guard<std::mutex> hold(lock());
  // Dropping the oldest line shifts the rest down, so index 0 stays the oldest one kept.
  if (lines().size() == kMaxLines) lines().pop_front();
  lines().push_back({priority, tagText, std::move(text)});
  return 1;
}

int __system_property_get(const char* name, char* value) {
  std::string found;
  {
    std::lock_guard<std::mutex> hold(lock());
    const auto entry = properties().find(name);
    // A name set to "" in the table still counts as found and hides the environment's value.
    if (entry != properties().end()) {
      found = entry->second;
    } else if (!environmentProperty(name, &found)) {
      found.clear();
    }
  }
  return static_cast<int>(copyCut(found, value, TREL_HOST_PROPERTY_VALUE_MAX));
}

void trelHostLogClear(void) {
  std::lock_guard<std::mutex> hold(lock());
  lines().clear();
}

size_t trelHostLogCount(void) {
  std::lock_guard<std::mutex> hold(lock());
  return lines().size();
}

int trelHostLogLine(size_t index, int* priority, char* tag, size_t tagSize, char* text,
                    size_t textSize) {
  std::lock_guard<std::mutex> hold(lock());
  // The index is checked under the same lock as the copy, since the log may have been cleared
  // after the caller read the count.
  if (index >= lines().size()) return -1;
  const Line& line = lines()[index];
  if (priority != nullptr) *priority = line.priority;
  if (tag != nullptr) copyCut(line.tag, tag, tagSize);
  if (text != nullptr) copyCut(line.text, text, textSize);
  return 0;
}

void trelHostSetProperty(const char* name, const char* value) {
  std::lock_guard<std::mutex> hold(lock());
  if (value == nullptr) {
    // Once erased, the name is looked up in the environment again.
    properties().erase(name);
  } else {
    properties()[name] = value;
  }
}

void trelHostClearProperties(void) {
  std::lock_guard<std::mutex> hold(lock());
  properties().clear();
}

}  // extern "C"
