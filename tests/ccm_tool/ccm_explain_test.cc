// ccm explain's knowledge: every end code and every log line the library can print (its own
// table and catalogue in package/format.h) is known to it, so a new code or line that explain
// does not know fails here; and device logs in logcat's forms are split into calls and explained.
#include <gtest/gtest.h>

#include <string>

#include "model/explanation.h"
#include "package/format.h"

namespace ccm {
namespace {

// sampleText prints a catalogue format with an argument for each conversion, as a device would.
std::string sampleText(std::string_view format, size_t* conversions) {
  std::string text;
  *conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      text += format[i];
      continue;
    }
    // Skips flags, width and length modifiers to reach the conversion letter. Each % in a format
    // must be followed by such a letter, and a doubled %% would count as a conversion too.
    // Precision is not covered, because '.' is not in the set.
    size_t end = i + 1;
    while (end < format.size() &&
           std::string_view("-+ #0123456789hlzjt").find(format[end]) != std::string_view::npos) {
      ++end;
    }
    const char conversion = format[end];
    // One fixed sample for each kind: -7 checks that a sign is read back, 5c and 3F36 that hex
    // digits in either case are. So "index %d, length %d" becomes "index -7, length -7" with two
    // conversions counted.
    text += conversion == 'd' ? "-7" : conversion == 'x' ? "5c" : conversion == 'X' ? "3F36" : "41";
    ++*conversions;
    // Leaves i on the conversion letter; the loop's own increment then steps past it.
    i = end;
  }
  return text;
}

TEST(ExplainKnowsTheLibrary, EveryLogLineOfTheCatalogueIsReadBackAndExplained) {
  ASSERT_GT(std::size(trel::kLogLines), 40u);
  for (const trel::LogLineEntry& entry : trel::kLogLines) {
    SCOPED_TRACE(std::string(entry.name) + ": " + std::string(entry.format));
    size_t conversions = 0;
    const std::string text = sampleText(entry.format, &conversions);
    const std::optional<MatchedLine> matched = matchLogLine(text);
    ASSERT_TRUE(matched) << text;
    EXPECT_EQ(matched->line, entry.line) << "another line's format prints " << text;
    EXPECT_EQ(matched->arguments.size(), conversions);
    const std::string explained = explainLine(*matched);
    EXPECT_FALSE(explained.empty());
    // Every argument the line carries is used, none is left unknown.
    EXPECT_EQ(explained.find('?'), std::string::npos) << explained;
  }
  EXPECT_FALSE(matchLogLine("a line no format prints"));
  EXPECT_FALSE(matchLogLine("JNI, LCCM end: x"));
}

TEST(ExplainKnowsTheLibrary, EveryEndCodeOfTheTableIsExplained) {
  for (const trel::EndCode& code : trel::kEndCodes) {
    SCOPED_TRACE(code.code);
    const std::optional<EndCodeExplanation> why = explainEndCode(code.code);
    ASSERT_TRUE(why);
    EXPECT_FALSE(why->check.empty());
    EXPECT_FALSE(why->checks.empty());
    EXPECT_FALSE(why->device.empty());
    EXPECT_FALSE(why->lookAt.empty());
    // A refused call hands the device nothing; an accepted one its commands.
    EXPECT_EQ(why->device.find("null") != std::string::npos, code.code != trel::kCcmOk);
  }
  // Codes outside the table must give no explanation at all, not a general one. The values -5 and
  // 1 stand for an unknown negative and an unknown positive code.
  EXPECT_FALSE(explainEndCode(-5));
  EXPECT_FALSE(explainEndCode(1));
}

TEST(ExplainLines, ArgumentsAreReadAsTheLibraryPrintsThem) {
  struct Case {
    const char* text;
    const char* explained;
  };
  // The numbers are turned into what a reader expects: 0x1c is shown as 28, tags are named, and
  // singular and plural follow the count. Input texts must keep the library's exact spelling,
  // including double spaces and the missing = in "curIndex0x1c", or matchLogLine finds nothing.
  const Case cases[] = {
      {"Wrong data: 3F36", "3F36 (the scripts element) is not where the layout puts it"},
      {"ERROR : WRONG TAG 3F40 : 3801",
       "the element reader looked for 3F40 (the access control list) and found 3801 in its place"},
      {"LCCM command too long : index 3, length 506",
       "command 3 (counting from 0) is 506 bytes long; a command has at most 505"},
      {"handleCCMData() data overflow 200, 28",
       "the scripts element 3F36 declares 200 bytes; the whole body has 28"},
      {"ERROR length : WRONG BERTLV data. curIndex=0x1c, dataLen=0x1c",
       "the element reader is at body position 28, at or past the body's end (28 bytes): it reads "
       "zeros there"},
      {"Wrong cplc info: 41", "an access list entry's fourth byte is 41 (decimal), not 42"},
      // A count of one is "1 byte".
      {"LCCM package array too short : 1, 2",
       "the package array holds 1 byte, fewer than the packageLength 2 the caller gave"},
      {"ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0x1c, length=0x1, curIndex0x1c",
       "an element's value of 1 byte from body position 28 runs past the body's 28 bytes: the "
       "rest reads as zeros"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<MatchedLine> matched = matchLogLine(c.text);
    ASSERT_TRUE(matched);
    EXPECT_EQ(explainLine(*matched), c.explained);
  }
}

// A device log as adb logcat writes it in three forms, with other processes' lines among the
// library's: two calls on two threads of one process, interleaved, and one call before them.
TEST(ExplainLog, SplitsTheLibrarysLinesIntoCallsInEveryLogcatForm) {
  const std::string threadtime =
      "--------- beginning of main\n"
      "12-25 04:33:00.100  1234  1250 I TRELAgent_JNI: JNI, LCCM start\n"
      "12-25 04:33:00.101   987   990 D ActivityManager: Start proc 4321:com.example/u0a12\n"
      "12-25 04:33:00.102  1234  1251 I TRELAgent_JNI: JNI, LCCM start\n"
      "12-25 04:33:00.103  1234  1250 E TRELAgent_JNI: Wrong CCM version\n"
      "12-25 04:33:00.104  1234  1251 I TRELAgent_JNI: LCCM SWP\n"
      "12-25 04:33:00.105  1234  1250 E TRELAgent_JNI:  CMD_HANDLE_CCM_DATA_P1 failed! [-118]\n"
      "12-25 04:33:00.106  1234  1250 I TRELAgent_JNI: JNI, LCCM end: -118\n"
      "12-25 04:33:00.107  1234  1251 I TRELAgent_JNI: JNI, LCCM end: 0\n";
  const LogReading reading = readCalls(threadtime);
  ASSERT_EQ(reading.calls.size(), 2u);
  EXPECT_EQ(reading.otherLines, 2u);  // the banner and ActivityManager's line
  EXPECT_EQ(reading.calls[0].endCode, -118);
  EXPECT_EQ(reading.calls[0].lines.size(), 4u);
  EXPECT_EQ(reading.calls[0].lines[2].record.message, " CMD_HANDLE_CCM_DATA_P1 failed! [-118]");
  EXPECT_EQ(reading.calls[1].endCode, 0);
  EXPECT_EQ(reading.calls[1].lines.size(), 3u);
  EXPECT_EQ(reading.calls[1].lines[0].record.tid, 1251);

  const std::string brief =
      "I/TRELAgent_JNI( 1234): JNI, LCCM start\n"
      "W/System  (  987): a line of another tag\n"
      "E/TRELAgent_JNI( 1234): CPLC Error\n"
      "I/TRELAgent_JNI( 1234): JNI, LCCM end: -119\n"
      "I/TRELAgent_JNI( 1234): JNI, LCCM start\n"
      "I/TRELAgent_JNI( 1234): JNI, LCCM end: 0\n";
  const LogReading briefly = readCalls(brief);
  ASSERT_EQ(briefly.calls.size(), 2u);
  EXPECT_EQ(briefly.calls[0].endCode, -119);
  EXPECT_EQ(briefly.calls[0].lines[1].matched->line, trel::LogLine::kCplcError);
  EXPECT_EQ(briefly.calls[1].endCode, 0);
  EXPECT_EQ(briefly.otherLines, 1u);

  const std::string longForm =
      "[ 12-25 04:33:00.100  1234: 1250 I/TRELAgent_JNI ]\n"
      "JNI, LCCM start\n"
      "\n"
      "[ 12-25 04:33:00.101   987:  990 D/ActivityManager ]\n"
      "Start proc 4321\n"
      "\n"
      "[ 12-25 04:33:00.102  1234: 1250 E/TRELAgent_JNI ]\n"
      "LCCM command too long : index 0, length 506\n"
      "\n"
      "[ 12-25 04:33:00.103  1234: 1250 I/TRELAgent_JNI ]\n"
      "JNI, LCCM end: -25\n"
      "\n";
  const LogReading longly = readCalls(longForm);
  ASSERT_EQ(longly.calls.size(), 1u);
  EXPECT_EQ(longly.calls[0].endCode, -25);
  ASSERT_EQ(longly.calls[0].lines.size(), 3u);
  EXPECT_EQ(longly.calls[0].lines[1].record.line, 7u);
  EXPECT_EQ(longly.calls[0].lines[1].matched->arguments, (std::vector<std::string>{"0", "506"}));
  EXPECT_EQ(longly.otherLines, 3u);  // the other record's header, text and blank line
}

TEST(ExplainLog, ACallNamesTheLineThatSaysWhyAndWhatToLookAt) {
  const LogReading reading = readCalls(
      "E/TRELAgent_JNI: ERROR : WRONG TAG 3F40 : 3801\n"  // the log begins mid-call
      "I/TRELAgent_JNI: JNI, LCCM start\n"
      "E/TRELAgent_JNI: ERROR : WRONG TAG 3F36 : 0000\n"
      "E/TRELAgent_JNI: Wrong data: 3F36\n"
      "E/TRELAgent_JNI: card metadata parsing failed -1, 64\n"
      "I/TRELAgent_JNI: JNI, LCCM end: -101\n");
  ASSERT_EQ(reading.calls.size(), 2u);
  EXPECT_FALSE(reading.calls[0].started);
  EXPECT_FALSE(reading.calls[0].endCode);
  const std::string text = renderCallExplanation(1, reading.calls[1]);
  EXPECT_EQ(text.rfind("call 2, log line 2\n", 0), 0u) << text;
  EXPECT_NE(text.find("  end code -101 (malformed): "), std::string::npos) << text;
  EXPECT_NE(text.find("  why, as the library logged it: \"Wrong data: 3F36\": 3F36 (the scripts "
                      "element) is not where the layout puts it\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  what the device did: handleCCM returned null"), std::string::npos);
  EXPECT_NE(renderCallExplanation(0, reading.calls[0]).find("(its start is not in the log)"),
            std::string::npos);
}

// The sentence a call opens with, for lines only the phone prints (a CPLC array the VM could not
// hand over) and for calls whose lines cannot all be taken as theirs; the lines are written from
// the library's catalogue (package/format.h), the logs of packages in ccm_explain_log_test.cc.
TEST(ExplainLog, TheSentenceTakesARootOnlyFromTheCallsOwnLines) {
  const auto call = [](const std::vector<std::string>& lines) {
    std::string log = "I/TRELAgent_JNI( 1234): JNI, LCCM start\n";
    for (const std::string& line : lines) log += line + "\n";
    return readCalls(log);
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string sentence;
  };
  const std::string error = "E/TRELAgent_JNI( 1234): ";
  const std::string info = "I/TRELAgent_JNI( 1234): ";
  const Case cases[] = {
      {"a CPLC array too short, and no CPLC held from before",
       {error + "LCCM CPLC array too short : 41", info + "***** Start", error + "CPLC Error",
        info + "JNI, LCCM end: -119"},
       "refused (-119): the CPLC array holds 41 bytes, fewer than 42, so the library holds no "
       "CPLC to check the access control list against"},
      {"a null CPLC array, and the record without a CPLC",
       {error + "LCCM CPLC array is NULL", info + "***** Start", error + "failed to get cplc",
        error + "access denied", info + "JNI, LCCM end: -119"},
       "refused (-119): the CPLC array handed over is null, so the library holds no CPLC to check "
       "the access control list against"},
      {"a CPLC array too short, and a CPLC held from before",
       {error + "LCCM CPLC array too short : 41", info + "***** Start", info + "LCCM SWP",
        info + "JNI, LCCM end: 0"},
       "accepted (0): the device gets the package's commands"},
      {"the list's entry count past the last entry compared",
       {error + "try with nex cplc", error + "try with nex cplc", error + "try with nex cplc",
        error + "invalid scripts. device access control error", error + "access denied",
        info + "JNI, LCCM end: -119"},
       "refused (-119): entry 3 of the access control list needs 46 bytes; 3F40 ends before them"},
      {"a list of no entries",
       {error + "access denied", info + "JNI, LCCM end: -119"},
       "refused (-119): the access control list holds no entry to compare the device's CPLC with"},
      {"another tag where the signature belongs",
       {error + "ERROR : WRONG TAG 0038 : 3F40", error + "Wrong data: 0038",
        error + "card metadata parsing failed -1, 64", info + "JNI, LCCM end: -101"},
       "refused (-101): the signature 0038 is missing: the element reader found 3F40 in its "
       "place"},
      // A value that runs past the body but does not end where the signature is looked for does
      // not place it.
      {"a cut that does not place the element looked for",
       {error + "ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0x20, length=0x90, "
                "curIndex0x10",
        error + "ERROR length : WRONG BERTLV data. curIndex=0x20, dataLen=0x20",
        error + "ERROR : WRONG TAG 0038 : 0000", error + "Wrong data: 0038",
        info + "JNI, LCCM end: -101"},
       "refused (-101): the signature 0038 is looked for at offset 33, past the end of the "
       "package (33 bytes), where zeros are"},
      {"a call that ends with the end code's meaning alone",
       {error + "LCCM returned fail", info + "JNI, LCCM end: -118"},
       "refused (-118): the version byte is not 1F (LCCM v3.1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogReading reading = call(c.lines);
    ASSERT_EQ(reading.calls.size(), 1u);
    EXPECT_EQ(callSentence(reading.calls[0]), c.sentence);
  }
  // No decision, no sentence: a call whose end is not in the log, or an end code of no table.
  EXPECT_EQ(callSentence(call({error + "Wrong CCM version"}).calls.at(0)), "");
  EXPECT_EQ(callSentence(call({info + "JNI, LCCM end: -5"}).calls.at(0)), "");
  EXPECT_EQ(renderCallExplanation(0, call({error + "Wrong CCM version"}).calls.at(0)),
            "call 1, log line 1, process 1234\n"
            "  the call's end (\"JNI, LCCM end: %d\") is not in the log\n"
            "  why, as the library logged it: \"Wrong CCM version\": the version byte is not 1F; "
            "nothing of the body is read\n"
            "  the library's lines:\n"
            "    1: I JNI, LCCM start\n"
            "      handleCCM was called\n"
            "    2: E Wrong CCM version\n"
            "      why: the version byte is not 1F; nothing of the body is read\n");

  // Two calls of one process overlap in a form that names no thread: their lines may be each
  // other's, so neither's sentence rests on more than its deciding line.
  const LogReading mixed = readCalls(
      "E/TRELAgent_JNI( 1234): JNI, LCCM start\n"
      "E/TRELAgent_JNI( 1234): JNI, LCCM start\n"
      "E/TRELAgent_JNI( 1234): try with nex cplc\n"
      "E/TRELAgent_JNI( 1234): Wrong device info: 1\n"
      "E/TRELAgent_JNI( 1234): access denied\n"
      "I/TRELAgent_JNI( 1234): JNI, LCCM end: -119\n"
      "E/TRELAgent_JNI( 1234): ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0x20, "
      "length=0x90, curIndex0x10\n"
      "E/TRELAgent_JNI( 1234): ERROR length : WRONG BERTLV data. curIndex=0xa0, dataLen=0x20\n"
      "E/TRELAgent_JNI( 1234): ERROR : WRONG TAG 0038 : 0000\n"
      "E/TRELAgent_JNI( 1234): Wrong data: 0038\n"
      "I/TRELAgent_JNI( 1234): JNI, LCCM end: -101\n");
  ASSERT_EQ(mixed.calls.size(), 2u);
  ASSERT_TRUE(mixed.calls[0].mixed && mixed.calls[1].mixed);
  EXPECT_EQ(callSentence(mixed.calls[0]),
            "refused (-119): an entry of the access control list: its third byte is 01, not 00");
  EXPECT_EQ(callSentence(mixed.calls[1]),
            "refused (-101): the signature 0038 is not where the layout puts it");
}

}  // namespace
}  // namespace ccm

namespace ccm {
namespace {

// One line of each form, with each modifier, as logcat prints it (the fields written out by hand
// from the layout: "%5d" pads a pid to five places, "%-8s" a tag to eight).
TEST(LogcatLine, EveryFormAndModifierIsReadToItsFields) {
  struct Case {
    const char* line;
    LogcatForm form;
    uint32_t modifiers;
    char priority;
    const char* tag;
    const char* time;
    const char* uid;
    std::optional<int32_t> pid, tid;
    const char* message;
  };
  const Case cases[] = {
      {"I/TRELAgent_JNI( 1234): JNI, LCCM start", LogcatForm::kBrief, 0, 'I', "TRELAgent_JNI",
       "", "", 1234, std::nullopt, "JNI, LCCM start"},
      {"D/vold    (  612): Found disk", LogcatForm::kBrief, 0, 'D', "vold", "", "", 612,
       std::nullopt, "Found disk"},
      {"I/TRELAgent_JNI(10123: 1234): x", LogcatForm::kBrief, kModifierUid, 'I', "TRELAgent_JNI",
       "", "10123", 1234, std::nullopt, "x"},
      {"E/TRELAgent_JNI: access denied", LogcatForm::kTag, 0, 'E', "TRELAgent_JNI", "", "",
       std::nullopt, std::nullopt, "access denied"},
      {"I( 1234) JNI, LCCM start  (TRELAgent_JNI)", LogcatForm::kProcess, 0, 'I', "TRELAgent_JNI",
       "", "", 1234, std::nullopt, "JNI, LCCM start"},
      {"I( root: 1234) x  (TRELAgent_JNI)", LogcatForm::kProcess, kModifierUid, 'I',
       "TRELAgent_JNI", "", "root", 1234, std::nullopt, "x"},
      {"W( 1234: 1250) a (b) c", LogcatForm::kThread, 0, 'W', "", "", "", 1234, 1250, "a (b) c"},
      {"I(10123: 1234: 1250) x", LogcatForm::kThread, kModifierUid, 'I', "", "", "10123", 1234,
       1250, "x"},
      {"12-25 04:33:00.123 E/TRELAgent_JNI( 1234): Wrong CCM version", LogcatForm::kTime, 0, 'E',
       "TRELAgent_JNI", "12-25 04:33:00.123", "", 1234, std::nullopt, "Wrong CCM version"},
      {"12-25 04:33:00.123  1234  1250 I TRELAgent_JNI: JNI, LCCM end: 0",
       LogcatForm::kThreadtime, 0, 'I', "TRELAgent_JNI", "12-25 04:33:00.123", "", 1234, 1250,
       "JNI, LCCM end: 0"},
      {"12-25 04:33:00.123 10123  1234  1250 I TRELAgent_JNI: x", LogcatForm::kThreadtime,
       kModifierUid, 'I', "TRELAgent_JNI", "12-25 04:33:00.123", "10123", 1234, 1250, "x"},
      {"12-25 04:33:00.123  shell  1234  1250 I TRELAgent_JNI: x", LogcatForm::kThreadtime,
       kModifierUid, 'I', "TRELAgent_JNI", "12-25 04:33:00.123", "shell", 1234, 1250, "x"},
      {"2024-12-25 04:33:00.123456  1234  1250 I TRELAgent_JNI: x", LogcatForm::kThreadtime,
       kModifierYear | kModifierUsec, 'I', "TRELAgent_JNI", "2024-12-25 04:33:00.123456", "",
       1234, 1250, "x"},
      {"12-25 04:33:00.123456789 -0500  1234  1250 I TRELAgent_JNI: x", LogcatForm::kThreadtime,
       kModifierNsec | kModifierZone, 'I', "TRELAgent_JNI", "12-25 04:33:00.123456789 -0500", "",
       1234, 1250, "x"},
      {"         1703478780.123  1234  1250 I TRELAgent_JNI: x", LogcatForm::kThreadtime,
       kModifierSeconds, 'I', "TRELAgent_JNI", "1703478780.123", "", 1234, 1250, "x"},
      {"   512.123 I/TRELAgent_JNI( 1234): x", LogcatForm::kTime, kModifierSeconds, 'I',
       "TRELAgent_JNI", "512.123", "", 1234, std::nullopt, "x"},
      {"\x1B[31m12-25 04:33:00.123  1234  1250 E TRELAgent_JNI: x\x1B[0m", LogcatForm::kThreadtime,
       kModifierColor, 'E', "TRELAgent_JNI", "12-25 04:33:00.123", "", 1234, 1250, "x"},
      {"[ 12-25 04:33:00.123  1234: 1250 I/TRELAgent_JNI ]", LogcatForm::kLong, 0, 'I',
       "TRELAgent_JNI", "12-25 04:33:00.123", "", 1234, 1250, ""},
      {"[ 12-25 04:33:00.123 10123: 1234: 1250 I/TRELAgent_JNI ]", LogcatForm::kLong,
       kModifierUid, 'I', "TRELAgent_JNI", "12-25 04:33:00.123", "10123", 1234, 1250, ""},
      {"[ 12-25 04:33:00.123  1234:0x4e2 I/TRELAgent_JNI ]", LogcatForm::kLong, 0, 'I',
       "TRELAgent_JNI", "12-25 04:33:00.123", "", 1234, 1250, ""},
      // A message may be empty, and its ": " cut by a paste.
      {"12-25 04:33:00.123  1234  1250 I TRELAgent_JNI:", LogcatForm::kThreadtime, 0, 'I',
       "TRELAgent_JNI", "12-25 04:33:00.123", "", 1234, 1250, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<LogcatRecord> record = parseLogcatLine(c.line, 7);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->line, 7u);
    EXPECT_EQ(record->form, c.form);
    EXPECT_EQ(record->modifiers, c.modifiers);
    EXPECT_EQ(record->priority, c.priority);
    EXPECT_EQ(record->tag, c.tag);
    EXPECT_EQ(record->time, c.time);
    EXPECT_EQ(record->uid, c.uid);
    EXPECT_EQ(record->pid, c.pid);
    EXPECT_EQ(record->tid, c.tid);
    EXPECT_EQ(record->message, c.message);
  }
}

TEST(LogcatLine, ANumberThatDoesNotFitMakesTheLineNoneOfTheForm) {
  const char* const lines[] = {
      "12-25 04:33:00.123 99999999999999999999  1250 I TRELAgent_JNI: x",  // a pid of 20 digits
      "12-25 04:33:00.123  2147483648  1250 I TRELAgent_JNI: x",  // one past a 32-bit pid
      "I/TRELAgent_JNI(2147483648): x",
      "I( 1234:4294967296) x",
      "[ 12-25 04:33:00.123  1234:0x100000000 I/TRELAgent_JNI ]",
      "   99999999999999999999.123 I/TRELAgent_JNI( 1234): x",  // seconds past 64 bits
      "12-25 04:33:00.12  1234  1250 I TRELAgent_JNI: x",      // two digits after the point
      "12-25 4:33:00.123  1234  1250 I TRELAgent_JNI: x",
      "JNI, LCCM start",  // -v raw
      "--------- beginning of main",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // None of the form it looks like; at most a line of the tag form with a tag of its own.
    const std::optional<LogcatRecord> record = parseLogcatLine(line, 1);
    EXPECT_TRUE(!record || (record->form == LogcatForm::kTag && record->tag != trel::kLogTag));
  }
  EXPECT_EQ(parseLogcatLine("12-25 04:33:00.123  2147483647  1250 I TRELAgent_JNI: x", 1)->pid,
            2147483647);
}

TEST(ExplainLines, AnArgumentOutsideItsTypeIsNoPrintOfTheFormat) {
  EXPECT_EQ(matchLogLine("JNI, LCCM end: -2147483648")->arguments.at(0), "-2147483648");
  EXPECT_FALSE(matchLogLine("JNI, LCCM end: 2147483648"));
  EXPECT_FALSE(matchLogLine("JNI, LCCM end: -2147483649"));
  EXPECT_FALSE(matchLogLine("JNI, LCCM end: 99999999999999999999999"));
  EXPECT_TRUE(matchLogLine("LCCM command too long : index 4294967295, length 1"));
  EXPECT_FALSE(matchLogLine("LCCM command too long : index 4294967296, length 1"));
  // %zu is a size_t: 64 bits.
  EXPECT_TRUE(matchLogLine("LCCM CPLC array too short : 4294967296"));
  // An end code outside 32 bits ends no call: the call's end is not in the log.
  const LogReading reading = readCalls(
      "I/TRELAgent_JNI( 1234): JNI, LCCM start\nI/TRELAgent_JNI( 1234): JNI, LCCM end: 4294967296\n");
  ASSERT_EQ(reading.calls.size(), 1u);
  EXPECT_FALSE(reading.calls[0].endCode);
  EXPECT_FALSE(reading.calls[0].lines[1].matched);
}

// The reader's callers see each record, and each call, as soon as its last line is fed; lines
// may be split anywhere between feeds.
TEST(ExplainLog, CallsAreHandedOnAsTheirEndLineArrives) {
  const std::string log =
      "12-25 04:33:00.100  1234  1250 I TRELAgent_JNI: JNI, LCCM start\n"
      "12-25 04:33:00.101   987   990 D ActivityManager: a line with TRELAgent_JNI in its text\n"
      "12-25 04:33:00.102  1234  1250 E TRELAgent_JNI: Wrong CCM version\n"
      "12-25 04:33:00.106  1234  1250 I TRELAgent_JNI: JNI, LCCM end: -118\n"
      "12-25 04:33:00.107  1234  1251 I TRELAgent_JNI: JNI, LCCM start\n";
  std::vector<Call> calls;
  CallReader reader([&calls](Call&& call) { calls.push_back(std::move(call)); },
                    [](LogWarning&&) { FAIL() << "no warning"; });
  LogcatReader lines(trel::kLogTag,
                     [&reader](LogcatRecord&& record) { reader.record(std::move(record)); });
  const size_t end = log.find("-118\n") + 5;
  for (size_t i = 0; i < end; ++i) {
    EXPECT_TRUE(calls.empty()) << "handed on before its end line, at byte " << i;
    lines.feed(log.substr(i, 1));
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].endCode, -118);
  EXPECT_EQ(calls[0].lines.size(), 3u);
  lines.feed(log.substr(end));
  lines.finish();
  reader.finish();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].endCode);
  EXPECT_EQ(lines.lines(), 5u);
  EXPECT_EQ(lines.otherLines(), 1u);
}

TEST(ExplainLog, OverlappingCallsOfAFormWithoutThreadsAreWarnedOfAndMarked) {
  std::vector<LogWarning> warnings;
  std::vector<Call> calls;
  CallReader reader([&calls](Call&& call) { calls.push_back(std::move(call)); },
                    [&warnings](LogWarning&& warning) { warnings.push_back(std::move(warning)); });
  const char* const lines[] = {
      "12-25 04:33:00.100 I/TRELAgent_JNI( 1234): JNI, LCCM start",
      "12-25 04:33:00.101 I/TRELAgent_JNI( 1234): JNI, LCCM start",
      "12-25 04:33:00.102 I/TRELAgent_JNI( 1234): JNI, LCCM end: 0",
      "12-25 04:33:00.103 E/TRELAgent_JNI( 1234): Wrong CCM version",
      "12-25 04:33:00.104 I/TRELAgent_JNI( 1234): JNI, LCCM end: -118",
      "12-25 04:33:00.105 I/TRELAgent_JNI( 4321): JNI, LCCM start",
      "12-25 04:33:00.106 I/TRELAgent_JNI( 4321): JNI, LCCM end: 0",
  };
  size_t number = 0;
  for (const char* line : lines) reader.record(*parseLogcatLine(line, ++number));
  reader.finish();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].line, 2u);
  EXPECT_EQ(warnings[0].message,
            "a call of process 1234 starts while the call from log line 1 is under way; the time "
            "form names no thread, so the lines of the two cannot be told apart (adb logcat -v "
            "threadtime names each line's thread)");
  ASSERT_EQ(calls.size(), 3u);  // two calls of process 1234, not three
  EXPECT_TRUE(calls[0].mixed && calls[1].mixed);
  EXPECT_EQ(calls[0].endCode, 0);
  EXPECT_EQ(calls[1].endCode, -118);
  EXPECT_FALSE(calls[2].mixed);  // another process
}

TEST(ExplainLog, AThreadWhoseCallNeverEndedStartsANewOne) {
  const LogReading reading = readCalls(
      "12-25 04:33:00.100  1234  1250 I TRELAgent_JNI: JNI, LCCM start\n"
      "12-25 04:33:00.101  1234  1250 I TRELAgent_JNI: JNI, LCCM start\n"
      "12-25 04:33:00.102  1234  1250 I TRELAgent_JNI: JNI, LCCM end: 0\n");
  ASSERT_EQ(reading.calls.size(), 2u);
  EXPECT_FALSE(reading.calls[0].endCode);
  EXPECT_EQ(reading.calls[1].endCode, 0);
  EXPECT_TRUE(reading.warnings.empty());
}

TEST(ExplainLog, TheThreadFormsLinesAreTheLibrarysWhenTheirTextIsItsLine) {
  const LogReading reading = readCalls(
      "I( 1234: 1250) JNI, LCCM start\n"
      "D(  987:  990) Start proc 4321\n"
      "E( 1234: 1250) Wrong CCM version\n"
      "I( 1234: 1250) JNI, LCCM end: -118\n");
  ASSERT_EQ(reading.calls.size(), 1u);
  EXPECT_EQ(reading.calls[0].lines.size(), 3u);
  EXPECT_EQ(reading.otherLines, 1u);
}

TEST(ExplainLog, ALongRecordEndsAtItsBlankLineOrTheNextHeader) {
  const LogReading reading = readCalls(
      "[ 12-25 04:33:00.100  1234: 1250 I/TRELAgent_JNI ]\n"
      "JNI, LCCM start\n"
      "[ 12-25 04:33:00.101  1234: 1250 E/TRELAgent_JNI ]\n"
      "Wrong CCM version\n"
      "\n"
      "[ 12-25 04:33:00.102  1234: 1250 I/TRELAgent_JNI ]\n"
      "JNI, LCCM end: -118");  // cut: no line end, no blank line
  ASSERT_EQ(reading.calls.size(), 1u);
  ASSERT_EQ(reading.calls[0].lines.size(), 3u);
  EXPECT_EQ(reading.calls[0].lines[1].record.message, "Wrong CCM version");
  EXPECT_EQ(reading.calls[0].endCode, -118);
}

TEST(ExplainLog, TextsOfTheLogAreShownEscaped) {
  const LogReading reading = readCalls(
      "I/TRELAgent_JNI( 1234): JNI, LCCM start\n"
      "E/TRELAgent_JNI( 1234): \x1B]0;owned\x07\n"
      "I/TRELAgent_JNI( 1234): JNI, LCCM end: 0\n");
  ASSERT_EQ(reading.calls.size(), 1u);
  const std::string text = renderCallExplanation(0, reading.calls[0]);
  EXPECT_EQ(text.find('\x1B'), std::string::npos);
  EXPECT_NE(text.find("2: E \\u001b]0;owned\\u0007\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ccm
