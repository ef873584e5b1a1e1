// Lines of an Android device log as `adb logcat` writes them: the brief form
// ("E/TRELAgent_JNI( 1234): text", and the tool's own "E/TRELAgent_JNI: text"), the time form
// ("12-25 04:33:00.123 E/TRELAgent_JNI( 1234): text"), threadtime ("12-25 04:33:00.123  1234
// 1250 E TRELAgent_JNI: text") and long (a "[ 12-25 04:33:00.123  1234: 1250 E/TRELAgent_JNI ]"
// header, the text on the lines after it, a blank line). Lines of other processes and tags come
// back too; the reader never guesses a line's tag.
#ifndef TREL_CCM_INPUT_LOGCAT_H_
#define TREL_CCM_INPUT_LOGCAT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ccm {

enum class LogcatForm { kBrief, kTime, kThreadtime, kLong };

const char* logcatFormName(LogcatForm form);

struct LogcatRecord {
  size_t line;  // where the record starts in the text, from 1
  LogcatForm form;
  char priority;  // 'V', 'D', 'I', 'W', 'E', 'F' or 'S'
  std::string tag;
  std::optional<long> pid;  // none in the tool's own brief lines
  std::optional<long> tid;  // threadtime and long only
  std::string message;      // a long record's lines joined with '\n'
};

struct LogcatText {
  std::vector<LogcatRecord> records;
  size_t otherLines = 0;  // lines of no logcat form (banners such as "--------- beginning of main")
};

// readLogcat reads every record of `text`, in order, whatever its form; forms may be mixed.
LogcatText readLogcat(std::string_view text);

}  // namespace ccm

#endif  // TREL_CCM_INPUT_LOGCAT_H_
