// The tool's readers of what people have at hand: status words, command lists and card answers in
// the forms of the usual APDU tools, and a CPLC from any of them. Every input is written by hand
// in the form the tool that makes it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/cplc_text.h"
#include "input/status_word.h"
#include "input/transcript.h"

namespace ccm {
namespace {

using Kind = TranscriptEntry::Kind;

std::string hexOf(const Bytes& bytes) { return toHex(bytes); }

// ---- status words --------------------------------------------------------------------------

TEST(StatusWord, KindsAndMeaningsOfTheCodesCardsAnswer) {
  struct Case {
    uint16_t sw;
    StatusKind kind;
    const char* meaning;
  };
  const Case cases[] = {
      {0x9000, StatusKind::kNormal, "normal processing"},
      {0x6112, StatusKind::kMoreData, "18 more bytes available (GET RESPONSE with Le 12)"},
      {0x6100, StatusKind::kMoreData, "256 or more more bytes available (GET RESPONSE with Le 00)"},
      {0x6101, StatusKind::kMoreData, "1 more byte available (GET RESPONSE with Le 01)"},
      {0x6C2D, StatusKind::kWrongLength, "wrong Le: 45 bytes available (send it again with Le 2D)"},
      {0x6C01, StatusKind::kWrongLength, "wrong Le: 1 byte available (send it again with Le 01)"},
      {0x6283, StatusKind::kWarning,
       "warning: selected file deactivated; the application or card is locked"},
      {0x6310, StatusKind::kWarning,
       "warning: more data available (GET STATUS: ask for the next occurrence)"},
      {0x63C2, StatusKind::kWarning, "warning: verification failed, 2 tries left"},
      {0x63C1, StatusKind::kWarning, "warning: verification failed, 1 try left"},
      {0x6700, StatusKind::kError, "wrong length"},
      {0x6982, StatusKind::kError, "security status not satisfied"},
      {0x6985, StatusKind::kError, "conditions of use not satisfied"},
      {0x6A80, StatusKind::kError, "incorrect parameters in the command data field"},
      {0x6A82, StatusKind::kError, "file or application not found"},
      {0x6A84, StatusKind::kError, "not enough memory space"},
      {0x6A86, StatusKind::kError, "incorrect parameters P1-P2"},
      {0x6A88, StatusKind::kError, "referenced data not found"},
      {0x6D00, StatusKind::kError, "instruction code not supported or invalid"},
      {0x6E00, StatusKind::kError, "class not supported"},
      {0x6F00, StatusKind::kError, "no precise diagnosis"},
      {0x6A99, StatusKind::kError, "wrong parameters P1-P2 (99)"},  // by its group
      {0x9484, StatusKind::kProprietary, "algorithm not supported"},
      {0x9123, StatusKind::kProprietary, "the application's own status"},
      {0x6012, StatusKind::kInvalid, "no status word: SW1 is 60, not 61 to 6F or 9x"},
      {0x1234, StatusKind::kInvalid, "no status word: SW1 is 12, not 61 to 6F or 9x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(statusWordText(c.sw));
    EXPECT_EQ(statusKind(c.sw), c.kind);
    EXPECT_EQ(statusMeaning(c.sw), c.meaning);
  }
  EXPECT_EQ(statusWordText(0x6A88), "6A88");
  const uint8_t answer[] = {0x9F, 0x7F, 0x6A, 0x88};
  EXPECT_EQ(statusWord(answer, sizeof answer), 0x6A88);
}

// ---- dialects ------------------------------------------------------------------------------

struct DialectCase {
  const char* name;
  std::string text;
  Dialect dialect;
  std::vector<std::string> commands;   // in order, as upper-case hex
  std::vector<std::string> responses;  // in order
  std::vector<size_t> noteLines;       // lines with a note (resets and the like)
  size_t skipped;
  std::string described;
};

std::vector<DialectCase> dialectCases() {
  return {
      {"scriptor script",
       "# select the ISD\n"
       "00 A4 04 00 08 A0 00 00 01 51 00 00 00\n"
       "reset\n"
       "\n"
       "80CA9F7F00   # the CPLC\n",
       Dialect::kScriptorScript,
       {"00A4040008A000000151000000", "80CA9F7F00"},
       {},
       {3},
       0,
       "a scriptor script: 2 commands"},
      {"scriptor session log",
       "Using given card reader: Gemalto PC Twin Reader 00 00\n"
       "Using T=1 protocol\n"
       "Reading commands from STDIN\n"
       "> RESET\n"
       "< OK: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A\n"
       "> 00 A4 04 00 08 A0 00 00 01 51 00 00 00\n"
       "< 6F 10 84 08 A0 00 00 01 51 00 00 00 A5 04 9F 65 01 FF 90 00 : Normal processing.\n"
       "> 80 CA 9F 7F 00\n"
       "< 6A 88 : Wrong parameter(s) P1-P2, referenced data not found.\n",
       Dialect::kScriptorLog,
       {"00A4040008A000000151000000", "80CA9F7F00"},
       {"6F108408A000000151000000A5049F6501FF9000", "6A88"},
       {4},
       4,
       "a scriptor session log: 2 commands, 2 responses; 4 other lines skipped"},
      {"gp -d trace",
       "# gp -d --info\n"
       "[DEBUG] GPSession - Selecting the ISD\n"
       "SCardConnect(\"Gemalto PC Twin Reader 00 00\", T=*) -> T=1, 3B8F8001804F0CA000000306\n"
       "A>> T=1 (4+0008) 00A40400 08 A000000151000000 00\n"
       "A<< (0018+2) (26ms) 6F108408A000000151000000A5049F6501FF 9000\n"
       "A>> T=1 (4+0008) 80500000 08 EC255ADBCDB6C751 00\n"
       "A<< (0028+2) (43ms) 00001234567890123456FF0200017EF02A1C6D5E4F3A2B190E 9000\n"
       "[INFO] GPSession - Host cryptogram matches\n",
       Dialect::kGpTrace,
       {"00A4040008A00000015100000000", "8050000008EC255ADBCDB6C75100"},
       {"6F108408A000000151000000A5049F6501FF9000",
        "00001234567890123456FF0200017EF02A1C6D5E4F3A2B190E9000"},
       {},
       3,
       "a gp -d trace: 2 commands, 2 responses; 3 other lines skipped"},
      {"GPShell script",
       "mode_211\n"
       "enable_trace\n"
       "establish_context\n"
       "card_connect\n"
       "// the CPLC\n"
       "send_apdu -sc 0 -APDU 80CA9F7F00\n"
       "send_apdu_nostop -APDU 00A4040008A000000151000000 -sc 0\n"
       "card_disconnect\n"
       "release_context\n",
       Dialect::kGpShell,
       {"80CA9F7F00", "00A4040008A000000151000000"},
       {},
       {},
       6,
       "a GPShell script: 2 commands; 6 other lines skipped"},
      {"JCShell script",
       "/term\n"
       "/card\n"
       "# the CPLC\n"
       "/send 80CA9F7F00\n"
       "/send \"00A40400 08 A000000151000000\"\n"
       "/reset\n",
       Dialect::kJcShell,
       {"80CA9F7F00", "00A4040008A000000151000000"},
       {},
       {2, 6},
       1,
       "a JCShell script: 2 commands; 1 other line skipped"},
  };
}

TEST(Transcript, RecognisesEachDialectAndTakesCommandsFromCommandLinesOnly) {
  for (const DialectCase& c : dialectCases()) {
    SCOPED_TRACE(c.name);
    TextError error{};
    const std::optional<Transcript> transcript = readTranscript(c.text, &error);
    ASSERT_TRUE(transcript) << error.line << ":" << error.column << ": " << error.message;
    EXPECT_EQ(transcript->dialect, c.dialect);
    std::vector<std::string> commands;
    std::vector<std::string> responses;
    for (const TranscriptEntry& entry : transcript->entries) {
      (entry.kind == Kind::kCommand ? commands : responses).push_back(hexOf(entry.bytes));
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(responses, c.responses);
    std::vector<size_t> noteLines;
    for (const TranscriptNote& note : transcript->notes) noteLines.push_back(note.line);
    EXPECT_EQ(noteLines, c.noteLines);
    EXPECT_EQ(transcript->skipped, c.skipped);
    EXPECT_EQ(describeTranscript(*transcript), c.described);
  }
}

TEST(Transcript, EachByteKnowsItsLineAndColumn) {
  TextError error{};
  const auto transcript = readTranscript(
      "# header\n"
      "A>> T=1 (4+0008) 80500000 08 EC255ADBCDB6C751 00\n",
      &error);
  ASSERT_TRUE(transcript);
  const TranscriptEntry& entry = transcript->entries.at(0);
  EXPECT_EQ(entry.line, 2u);
  ASSERT_EQ(entry.columns.size(), 14u);
  // "A>> T=1 (4+0008) " is 17 characters: CLA at column 18, Lc at 27, the first data byte at 30.
  EXPECT_EQ(entry.columns[0], 18u);
  EXPECT_EQ(entry.columns[4], 27u);
  EXPECT_EQ(entry.columns[5], 30u);
  EXPECT_EQ(entry.columns[13], 47u);
}

TEST(Transcript, ColumnsCountPrefixesAndSeparatorsAsTheyStand) {
  TextError error{};
  // "/send " is 6 characters: 80's digits after its 0x at 9, ca at 12, 9F after its 0x at 18.
  const auto transcript = readTranscript("/send 0x80:ca, 0x9F7F00\n", &error);
  ASSERT_TRUE(transcript) << error.message;
  const TranscriptEntry& entry = transcript->entries.at(0);
  EXPECT_EQ(entry.bytes, (Bytes{0x80, 0xCA, 0x9F, 0x7F, 0x00}));
  EXPECT_EQ(entry.columns, (std::vector<size_t>{9, 12, 18, 20, 22}));
}

TEST(Transcript, ALineThatFitsNoneIsAnErrorWithItsLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    size_t line;
    size_t column;
    std::string message;
  };
  const Case cases[] = {
      {"a non-hex digit in a script", "00A40400\n80CA 9G7F00\n", 2, 7, "'G' is not a hex digit"},
      {"an odd digit", "# x\n00A4040\n", 2, 7,
       "hex digit without a partner (bytes are two digits each)"},
      {"a session log line in a script", "00A40400\n> 80 CA 9F 7F 00\n", 2, 1,
       "a line of a scriptor session log; the text reads as a scriptor script (line 1)"},
      {"a script line in a session log", "> 00 A4 04 00\n80CA9F7F00\n", 2, 1,
       "a line of a scriptor script; the text reads as a scriptor session log (line 1)"},
      {"a bad digit in a gp trace", "A>> T=1 (4+0000) 80CA9F7Z 00\n", 1, 25,
       "'Z' is not a hex digit"},
      {"an unknown line in a gp trace", "A>> T=1 (4+0000) 80CA9F7F 00\nISD: A000000151000000\n", 2,
       1, "a line of none of the known forms; the text reads as a gp -d trace (line 1)"},
      {"a GPShell command that makes its own APDUs",
       "establish_context\ninstall -file applet.cap -sdAID A000000151000000\n", 2, 1,
       "GPShell's install makes APDUs of its own; write them out as send_apdu -APDU HEX lines"},
      {"send_apdu without -APDU", "send_apdu -sc 0\n", 1, 16, "send_apdu without -APDU HEX"},
      {"a JCShell command that makes its own APDUs", "/card\nupload applet.cap\n", 2, 1,
       "JCShell's upload makes APDUs of its own; write them out as /send HEX lines"},
      {"an unknown JCShell slash command", "/send 00A40400\n/frobnicate\n", 2, 1,
       "JCShell's /frobnicate is not read here; write the APDUs it stands for as /send HEX lines"},
      {"a marker with no hex", "> 00A40400\n<\n", 2, 2, "no hex after the line's marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextError error{};
    EXPECT_FALSE(readTranscript(c.text, &error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
    EXPECT_EQ(error.message, c.message);
  }
}

// ---- CPLC from text ------------------------------------------------------------------------

// The CPLC of examples/device.cplc, its 42 bytes.
const std::string kCplc =
    "4790516747919352811010740A1B2C3D0042481210890005112033441203112233445566FFFFFFFFFFFF";

std::string spaced(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += (i ? " " : "") + hex.substr(i, 2);
  return out;
}

TEST(CplcText, TakesTheCplcFromEveryFormPeopleHave) {
  struct Case {
    const char* name;
    std::string text;
    CplcSource source;
    Dialect dialect;
  };
  const std::string response = "9F7F2A" + kCplc + "9000";
  const Case cases[] = {
      {"the 42 bytes", kCplc, CplcSource::kBare, Dialect::kScriptorScript},
      {"the response without its status word", "9F7F2A" + kCplc, CplcSource::kGetDataWithoutStatus,
       Dialect::kScriptorScript},
      {"the response wrapped over lines, with a comment",
       "# the device's CPLC\n9F 7F 2A " + spaced(kCplc.substr(0, 40)) + "\n" +
           spaced(kCplc.substr(40)) + "\n90 00\n",
       CplcSource::kGetDataResponse, Dialect::kScriptorScript},
      {"a scriptor answer", "< " + spaced(response) + " : Normal processing.\n",
       CplcSource::kGetDataResponse, Dialect::kScriptorLog},
      {"a scriptor session with the answer to GET DATA",
       "> 00 A4 04 00 00\n< 6F 00 90 00 : Normal processing.\n> 80 CA 9F 7F 00\n< " +
           spaced(response) + " : Normal processing.\n",
       CplcSource::kGetDataResponse, Dialect::kScriptorLog},
      {"a gp answer", "A<< (0045+2) (22ms) " + response + "\n", CplcSource::kGetDataResponse,
       Dialect::kGpTrace},
      {"a gp trace with the exchange",
       "A>> T=1 (4+0000) 80CA9F7F 00\nA<< (0045+2) (22ms) " + response + "\n",
       CplcSource::kGetDataResponse, Dialect::kGpTrace},
      {"a session where the card knows GET DATA only in class 00",
       "> 80 CA 9F 7F 00\n< 6D 00 : Instruction code not supported or invalid.\n> 00 CA 9F 7F "
       "00\n< " +
           spaced(response) + " : Normal processing.\n> 00 A4 04 00 00\n< 90 00\n",
       CplcSource::kGetDataResponse, Dialect::kScriptorLog},
      {"a T=0 card's 6C2D, then GET DATA again with Le 2D",
       "A>> T=0 (4+0000) 80CA9F7F 00\nA<< (0000+2) (3ms) 6C2D\nA>> T=0 (4+0000) 80CA9F7F 2D\n"
       "A<< (0045+2) (22ms) " +
           response + "\n",
       CplcSource::kGetDataResponse, Dialect::kGpTrace},
      {"61xx, then GET RESPONSE",
       "> 80 CA 9F 7F 00\n< 61 2D\n> 00 C0 00 00 2D\n< " + spaced(response) + "\n",
       CplcSource::kGetDataResponse, Dialect::kScriptorLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextError error{};
    const std::optional<CplcReading> reading = readCplcText(c.text, &error);
    ASSERT_TRUE(reading) << error.line << ":" << error.column << ": " << error.message;
    EXPECT_EQ(hexOf(reading->input.bytes), kCplc);
    EXPECT_EQ(reading->input.source, c.source);
    EXPECT_EQ(reading->dialect, c.dialect);
  }
}

TEST(CplcText, AnAnswerOtherThan9000SaysWhatTheCardAnswered) {
  struct Case {
    const char* name;
    std::string text;
    size_t line, column;
    std::string message;
  };
  const Case cases[] = {
      {"the status word alone", "6A88", 1, 1,
       "the card answered 6A88: referenced data not found; it returned no CPLC"},
      {"a scriptor answer", "> 80 CA 9F 7F 00\n< 6A 88 : Wrong parameter(s) P1-P2\n", 2, 3,
       "the card answered 6A88: referenced data not found; it returned no CPLC"},
      {"a gp answer", "A>> T=1 (4+0000) 80CA9F7F 00\nA<< (0000+2) (3ms) 6D00\n", 2, 20,
       "the card answered 6D00: instruction code not supported or invalid; it returned no CPLC"},
      {"a response of the right length with another status word", "9F7F2A" + kCplc + "6A82", 1, 91,
       "the card answered 6A82: file or application not found; it returned no CPLC"},
      {"more data waiting (T=0)", "612D", 1, 1,
       "the card answered 612D: 45 more bytes available (GET RESPONSE with Le 2D); it returned no "
       "CPLC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextError error{};
    EXPECT_FALSE(readCplcText(c.text, &error));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
  }
}

TEST(CplcText, OtherTextsThatHoldNoCplcSayWhy) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"41 bytes", kCplc.substr(2),
       "a CPLC is 42 bytes (or the 47-byte GET DATA response 9F7F2A ... 9000); got 41 bytes"},
      {"one byte", "00",
       "a CPLC is 42 bytes (or the 47-byte GET DATA response 9F7F2A ... 9000); "
       "got 1 byte"},
      {"a short response", "9F7F2A" + kCplc.substr(2) + "9000",
       "a GET DATA response for the CPLC is 9F7F 2A, 42 bytes and 9000 (47 bytes); got 46 bytes"},
      {"comments only", "# nothing\n",
       "no hex: a CPLC is 42 bytes, or the GET DATA response 9F7F2A ... 9000"},
      {"commands and no answer", "/send 80CA9F7F00\n",
       "a JCShell script with no answer of the card; the CPLC is the answer to GET DATA 9F7F"},
      {"two answers and no GET DATA", "< 90 00\n< 90 00\n",
       "2 answers and none follows GET DATA 9F7F (80CA9F7F00 or 00CA9F7F00): which one is the "
       "CPLC?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextError error{};
    EXPECT_FALSE(readCplcText(c.text, &error));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, 0u);
  }
}

TEST(CplcText, ErrorsAreWrittenWithTheirPlace) {
  const TextError place{3, 7, "'G' is not a hex digit"};
  EXPECT_EQ(describeTextError("f.txt", true, true, place), "f.txt:3:7: 'G' is not a hex digit");
  EXPECT_EQ(describeTextError("--cplc", false, false, place),
            "--cplc: column 7: 'G' is not a hex digit");
  EXPECT_EQ(describeTextError("--cplc", false, true, place),
            "--cplc: line 3, column 7: 'G' is not a hex digit");
  EXPECT_EQ(describeTextError("--cplc", false, true, {0, 0, "got 1 byte"}), "--cplc: got 1 byte");
}

}  // namespace
}  // namespace ccm
