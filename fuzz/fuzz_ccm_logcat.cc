// Fuzzes the streaming reader of device logs (`ccm explain --log`): logcat's forms and modifiers,
// read line by line from feeds split anywhere.
//
// Input: a mode byte, then
//   mode even: a log written here from the input, as logcat prints it (each record's form,
//     modifiers, priority, tag, pid, tid, uid, time and text drawn from the input, some numbers
//     too wide for their field, banners between the records), and where to split the feeds. The
//     reader must hand on exactly the records the writer knows are the library's (tag
//     TRELAgent_JNI, or any record of the thread form, which names no tag), with every field as
//     written, and none of a line whose number did not fit;
//   mode odd: any bytes, fed whole and then split where the input says: the reader hands on the
//     same records both ways, each of the library's tag or of the thread form, its numbers in 32
//     bits, and counts every line.
// The writer formats each line the way logcat's own printer lays it out (snprintf with its widths)
// and shares no code with the reader.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "input/logcat.h"

namespace {

using trel::fuzz::FuzzInput;

constexpr char kTag[] = "TRELAgent_JNI";

// What the writer put on a line, as the reader should give it back.
struct Written {
  size_t line;
  ccm::LogcatForm form;
  uint32_t modifiers;
  char priority;
  std::string tag;
  std::string time;
  std::string uid;
  std::optional<int32_t> pid;
  std::optional<int32_t> tid;
  std::string message;
};

bool same(const ccm::LogcatRecord& record, const Written& written) {
  return record.line == written.line && record.form == written.form &&
         record.modifiers == written.modifiers && record.priority == written.priority &&
         record.tag == written.tag && record.time == written.time && record.uid == written.uid &&
         record.pid == written.pid && record.tid == written.tid &&
         record.message == written.message;
}

std::vector<ccm::LogcatRecord> readAll(std::string_view log, const std::vector<size_t>& cuts) {
  std::vector<ccm::LogcatRecord> records;
  ccm::LogcatReader reader(kTag,
                           [&records](ccm::LogcatRecord&& record) { records.push_back(record); });
  size_t at = 0;
  for (const size_t cut : cuts) {
    if (cut <= at || cut > log.size()) continue;
    reader.feed(log.substr(at, cut - at));
    at = cut;
  }
  reader.feed(log.substr(at));
  reader.finish();
  return records;
}

// A text of the library's kind: letters, digits, spaces and a few marks, never ':', '(', '/',
// '[' or a control character, so that no line of it reads as a record of its own.
std::string text(FuzzInput& input, size_t longest) {
  static constexpr char kAlphabet[] = "abcdefghijkLMNOPQRSTUVWXYZ0123456789 .,-_=!*%";
  const size_t length = input.byte() % (longest + 1);
  std::string out;
  for (size_t i = 0; i < length; ++i) out += kAlphabet[input.byte() % (sizeof kAlphabet - 1)];
  return out;
}

struct Stamp {
  std::string printed;  // as logcat prints it, padding included
  std::string read;     // as the reader gives it back
  uint32_t modifiers;
};

Stamp stamp(FuzzInput& input) {
  const uint8_t how = input.byte();
  char text[96];
  uint32_t modifiers = 0;
  const bool seconds = (how & 3) == 3;
  if (seconds) {
    // epoch "%19lld" or monotonic "%6lld"
    const unsigned long long value =
        (static_cast<unsigned long long>(input.u16()) << 16 | input.u16()) % 2000000000ULL;
    std::snprintf(text, sizeof text, (how & 4) != 0 ? "%19llu" : "%6llu", value);
    modifiers |= ccm::kModifierSeconds;
  } else if ((how & 4) != 0) {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 2000u + input.byte() % 60,
                  1u + input.byte() % 12, 1u + input.byte() % 28, input.byte() % 24u,
                  input.byte() % 60u, input.byte() % 60u);
    modifiers |= ccm::kModifierYear;
  } else {
    std::snprintf(text, sizeof text, "%02u-%02u %02u:%02u:%02u", 1u + input.byte() % 12,
                  1u + input.byte() % 28, input.byte() % 24u, input.byte() % 60u,
                  input.byte() % 60u);
  }
  std::string printed = text;
  const unsigned fraction = input.u16();
  switch ((how >> 3) % 3) {
    case 0:
      std::snprintf(text, sizeof text, ".%03u", fraction % 1000);
      break;
    case 1:
      std::snprintf(text, sizeof text, ".%06u", fraction * 7u % 1000000);
      modifiers |= ccm::kModifierUsec;
      break;
    default:
      std::snprintf(text, sizeof text, ".%09u", fraction * 13001u % 1000000000);
      modifiers |= ccm::kModifierNsec;
      break;
  }
  printed += text;
  if (!seconds && (how & 0x20) != 0) {
    std::snprintf(text, sizeof text, " %c%04u", (how & 0x40) != 0 ? '+' : '-', input.byte() % 1400u);
    printed += text;
    modifiers |= ccm::kModifierZone;
  }
  const size_t first = printed.find_first_not_of(' ');
  return {printed, printed.substr(first), modifiers};
}

// A pid or tid: a number that fits (most often), or one of 11 or more digits that does not.
struct Number {
  std::string printed;  // "%5d" of it
  std::optional<int32_t> value;
};

Number number(FuzzInput& input) {
  const uint8_t kind = input.byte();
  char text[48];
  if (kind % 16 == 15) {
    std::snprintf(text, sizeof text, "%llu",
                  2147483648ULL + (static_cast<unsigned long long>(input.u16()) << 20));
    return {text, std::nullopt};
  }
  const int32_t value = kind % 2 == 0 ? input.u16() % 40000 : static_cast<int32_t>(input.u16()) << 15;
  std::snprintf(text, sizeof text, "%5d", value);
  return {text, value};
}

void writeLog(FuzzInput& input) {
  static constexpr const char* kTags[] = {kTag, "ActivityManager", "vold", "TRELAgent_JNIx",
                                          "TRELAgent", "chatty", "NfcService"};
  static constexpr char kPriorities[] = "VDIWEFS";
  static constexpr int kColors[] = {39, 34, 32, 33, 31, 31, 39};
  std::string log;
  std::vector<Written> expected;
  size_t line = 0;
  const size_t records = 1 + input.byte() % 24;
  for (size_t r = 0; r < records && input.remaining() > 0; ++r) {
    const uint8_t shape = input.byte();
    if (shape % 11 == 10) {  // a banner
      log += "--------- beginning of main\n";
      ++line;
      continue;
    }
    const ccm::LogcatForm form = static_cast<ccm::LogcatForm>(shape % ccm::kLogcatForms);
    const uint8_t flags = input.byte();
    // The tag form prints no uid.
    const bool uidShown = (flags & 1) != 0 && form != ccm::LogcatForm::kTag;
    const bool color = (flags & 2) != 0;
    const size_t priorityIndex = input.byte() % 7;
    const char priority = kPriorities[priorityIndex];
    const std::string tag = kTags[input.byte() % std::size(kTags)];
    const Number pid = number(input);
    const Number tid = number(input);
    std::string uidPrinted;
    std::string uidRead;
    if (uidShown) {
      // A name of up to 5 letters, or a number; "%5s:" (in threadtime "%5s ").
      static constexpr const char* kNames[] = {"root", "shell", "radio", "nfc", "media"};
      char text[32];
      const uint8_t which = input.byte();
      if (which % 3 == 0) {
        uidRead = kNames[which % 5];
      } else {
        std::snprintf(text, sizeof text, "%u", (which % 2 == 0 ? 1000u : 10000u) + input.byte());
        uidRead = text;
      }
      std::snprintf(text, sizeof text, "%5s", uidRead.c_str());
      uidPrinted = text;
    }
    const bool multiline = form == ccm::LogcatForm::kLong && (flags & 4) != 0;
    std::string message = text(input, 40);
    // Each line of a long record's text has a character: a blank line ends the record.
    if (multiline) message += "y\n" + text(input, 20) + "x";
    const Stamp time = stamp(input);
    char head[256];
    const char* t = tag.c_str();
    const char* u = uidPrinted.c_str();
    std::string body;
    bool fits = pid.value.has_value();
    bool hasTime = false;
    bool hasTid = false;
    switch (form) {
      case ccm::LogcatForm::kBrief:
        std::snprintf(head, sizeof head, "%c/%-8s(%s%s%s): ", priority, t, u, uidShown ? ":" : "",
                      pid.printed.c_str());
        body = head + message;
        break;
      case ccm::LogcatForm::kProcess:
        std::snprintf(head, sizeof head, "%c(%s%s%s) ", priority, u, uidShown ? ":" : "",
                      pid.printed.c_str());
        body = head + message + "  (" + tag + ")";
        break;
      case ccm::LogcatForm::kTag:
        std::snprintf(head, sizeof head, "%c/%-8s: ", priority, t);
        body = head + message;
        fits = true;
        break;
      case ccm::LogcatForm::kThread:
        std::snprintf(head, sizeof head, "%c(%s%s%s:%s) ", priority, u, uidShown ? ":" : "",
                      pid.printed.c_str(), tid.printed.c_str());
        body = head + message;
        hasTid = true;
        break;
      case ccm::LogcatForm::kTime:
        std::snprintf(head, sizeof head, "%s %c/%-8s(%s%s%s): ", time.printed.c_str(), priority, t,
                      u, uidShown ? ":" : "", pid.printed.c_str());
        body = head + message;
        hasTime = true;
        break;
      case ccm::LogcatForm::kThreadtime:
        std::snprintf(head, sizeof head, "%s %s%s%s %s %c %-8s: ", time.printed.c_str(), u,
                      uidShown ? " " : "", pid.printed.c_str(), tid.printed.c_str(), priority, t);
        body = head + message;
        hasTime = true;
        hasTid = true;
        break;
      case ccm::LogcatForm::kLong:
        std::snprintf(head, sizeof head, "[ %s %s%s%s:%s %c/%-8s ]", time.printed.c_str(), u,
                      uidShown ? ":" : "", pid.printed.c_str(), tid.printed.c_str(), priority, t);
        body = head;
        hasTime = true;
        hasTid = true;
        break;
    }
    fits = fits && (!hasTid || tid.value.has_value());
    const std::string on = color ? "\x1B[" + std::to_string(kColors[priorityIndex]) + "m" : "";
    const std::string off = color ? "\x1B[0m" : "";
    const size_t first = line + 1;
    if (form == ccm::LogcatForm::kLong) {
      log += on + body + "\n" + message + off + "\n\n";
      line += 3 + (multiline ? 1 : 0);
    } else {
      log += on + body + off + "\n";
      line += 1;
    }
    // A record of the tag, or of the thread form, whose numbers fit: the reader hands it on.
    if (fits && (tag == kTag || form == ccm::LogcatForm::kThread)) {
      uint32_t modifiers = (uidShown ? ccm::kModifierUid : 0) | (color ? ccm::kModifierColor : 0);
      if (hasTime) modifiers |= time.modifiers;
      Written written{first,
                      form,
                      modifiers,
                      priority,
                      form == ccm::LogcatForm::kThread ? "" : tag,
                      hasTime ? time.read : "",
                      uidShown ? uidRead : "",
                      form == ccm::LogcatForm::kTag ? std::nullopt : pid.value,
                      hasTid ? tid.value : std::nullopt,
                      message};
      expected.push_back(written);
    }
  }
  std::vector<size_t> cuts;
  while (input.remaining() > 0) cuts.push_back(input.u16() % (log.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  const std::vector<ccm::LogcatRecord> read = readAll(log, cuts);
  if (read.size() != expected.size() ||
      !std::equal(read.begin(), read.end(), expected.begin(), same)) {
    std::fprintf(stderr, "the log:\n%s\nread %zu records, written %zu\n", log.c_str(), read.size(),
                 expected.size());
    for (size_t i = 0; i < std::min(read.size(), expected.size()); ++i) {
      std::fprintf(stderr, "%zu: line %zu/%zu tag '%s'/'%s' time '%s'/'%s' uid '%s'/'%s' msg '%s'/'%s' mods %x/%x\n", i,
                   read[i].line, expected[i].line, read[i].tag.c_str(), expected[i].tag.c_str(),
                   read[i].time.c_str(), expected[i].time.c_str(), read[i].uid.c_str(),
                   expected[i].uid.c_str(), read[i].message.c_str(), expected[i].message.c_str(),
                   read[i].modifiers, expected[i].modifiers);
    }
  }
  TREL_FUZZ_REQUIRE(read.size() == expected.size());
  for (size_t i = 0; i < read.size(); ++i) TREL_FUZZ_REQUIRE(same(read[i], expected[i]));
}

void readAnything(FuzzInput& input) {
  const auto bytes = input.take(input.u16());
  const std::string_view log(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<size_t> cuts;
  while (input.remaining() > 0) cuts.push_back(input.u16() % (log.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  const std::vector<ccm::LogcatRecord> whole = readAll(log, {});
  const std::vector<ccm::LogcatRecord> split = readAll(log, cuts);
  TREL_FUZZ_REQUIRE(whole.size() == split.size());
  size_t lines = 0;
  for (const char c : log) lines += c == '\n' ? 1 : 0;
  if (!log.empty() && log.back() != '\n') ++lines;
  size_t last = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    const ccm::LogcatRecord& record = whole[i];
    TREL_FUZZ_REQUIRE(record.line == split[i].line && record.message == split[i].message &&
                      record.tag == split[i].tag && record.pid == split[i].pid);
    TREL_FUZZ_REQUIRE(record.tag == kTag || record.form == ccm::LogcatForm::kThread);
    TREL_FUZZ_REQUIRE(record.line > last && record.line <= lines);
    last = record.line;
    TREL_FUZZ_REQUIRE(!record.pid || *record.pid >= 0);
    TREL_FUZZ_REQUIRE(!record.tid || *record.tid >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  if (input.byte() % 2 == 0) {
    writeLog(input);
  } else {
    readAnything(input);
  }
  return 0;
}
