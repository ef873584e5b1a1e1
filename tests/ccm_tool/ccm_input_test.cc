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

// Gives the plain hex form the expected strings below are written in: upper case, two digits a
// byte and no separators, so 80 CA 9F 7F 00 compares as 80CA9F7F00.
std::string hexOf(const Bytes& bytes) { return toHex(bytes); }

// ---- status words --------------------------------------------------------------------------

TEST(StatusWord, KindsAndMeaningsOfTheCodesCardsAnswer) {
  struct Case {
    uint16_t sw;
    StatusKind kind;
    const char* meaning;
  };
  // Counts of waiting bytes are worded in decimal while Le stays in hex: 6112 carries 0x12, so 18
  // bytes and Le 12. A low byte of 00 cannot mean none waiting, so 6100 reads as at least 256. In
  // 63Cx the last nibble is the number of tries left. A count of one takes the singular. 6A99 has
  // no meaning of its own and falls back to that of its 6A group, with its second byte in
  // brackets.
  const Case cases[] = {
      {0x9000, StatusKind::kNormal, "normal processing"},
      {0x6112, StatusKind::kMoreData, "18 more bytes available (GET RESPONSE with Le 12)"},
      {0x6100, StatusKind::kMoreData,
       "at least 256 more bytes available (GET RESPONSE with Le 00)"},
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
    // Names the status word in a failure message, as the loop would otherwise not tell which row
    // failed.
    SCOPED_TRACE(statusWordText(c.sw));
    EXPECT_EQ(statusKind(c.sw), c.kind);
    EXPECT_EQ(statusMeaning(c.sw), c.meaning);
  }
  EXPECT_EQ(statusWordText(0x6A88), "6A88");
  // The two bytes ahead of the status word must not matter: it is taken from the end of the
  // answer, high byte first, so 6A 88 gives 0x6A88. The array holds single bytes, which makes its
  // sizeof the length.
  const uint8_t answer[] = {0x9F, 0x7F, 0x6A, 0x88};
  EXPECT_EQ(statusWord(answer, sizeof answer), 0x6A88);
}

// ---- dialects ------------------------------------------------------------------------------

struct DialectCase {
  const char* name;
  std::string text;
  // The form the whole text is expected to be recognised as. A text has one dialect, and a line
  // belonging to another is an error, not a switch.
  Dialect dialect;
  std::vector<std::string> commands;   // in order, as upper-case hex
  // Each response is one string with its status word at the end, even where the tool prints the
  // two apart: a gp line ending in "01FF 9000" is expected as ...01FF9000.
  std::vector<std::string> responses;  // in order
  std::vector<size_t> noteLines;       // lines with a note (resets and the like)
  // Lines that gave neither an entry nor a note. Blank lines and comments, those starting with #
  // in a gp run included, are not counted. A line that only supplied the reader, protocol or ATR
  // is counted, and so is a script line that the session log merely echoes.
  size_t skipped;
  std::string described;
};

std::vector<DialectCase> dialectCases() {
  // A select by AID is expanded to a full SELECT: 00A40400, the AID's length, the AID and Le 00,
  // so the 7-byte AID in the JCShell script gives 00A40400 07 ... 00. APDUs written out in hex are
  // kept as they stand, with no Le added. The gp command with 00 0010 after its header has a
  // three-byte Lc for 16 data bytes, and the double space inside it must not split it.
  return {
      {"scriptor script",
       "# select the ISD\n"
       "00 A4 04 00 08 A0 00 00 01 51 00 00 00\n"
       "reset\n"
       "\n"
       "80CA9F7F00   # the CPLC\n"
       "80 F2 80 00 \\\n"
       "\t02 4F 00 00\n",
       Dialect::kScriptorScript,
       {"00A4040008A000000151000000", "80CA9F7F00", "80F28000024F0000"},
       {},
       {3},
       0,
       "a scriptor script: 3 commands"},
      {"scriptor session log, run from a file (its lines echoed, answers wrapped at 16 bytes)",
       "Using given card reader: Gemalto PC Twin Reader 00 00\n"
       "Using T=1 protocol\n"
       "Using given file: t.script\n"
       "reset\n"
       "> RESET\n"
       "< OK: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A \n"
       "00A4040008A000000151000000\n"
       "> 00 A4 04 00 08 A0 00 00 01 51 00 00 00 \n"
       "< 6F 10 84 08 A0 00 00 01 51 00 00 00 A5 04 9F 65 \n"
       "01 FF 90 00 : Normal processing.\n"
       "80 CA 9F 7F 00\n"
       "> 80 CA 9F 7F 00\n"
       "< 6A 88 : Wrong parameter(s) P1-P2. Referenced data not found.\n",
       Dialect::kScriptorLog,
       {"00A4040008A000000151000000", "80CA9F7F00"},
       {"6F108408A000000151000000A5049F6501FF9000", "6A88"},
       {5},
       7,
       "a scriptor session log: 2 commands, 2 responses; 7 other lines skipped; reader Gemalto "
       "PC Twin Reader 00 00, T=1, ATR 3B8F8001804F0CA000000306030001000000006A"},
      {"gp -d -v run",
       "GlobalPlatformPro 19.01.22-0-gf94d7f5\n"
       "Running on Linux 4.15.0-50-generic amd64, Java 11.0.3 by Oracle Corporation\n"
       "# Detected readers from JNA2PCSC\n"
       "[*] Gemalto PC Twin Reader 00 00\n"
       "SCardConnect(\"Gemalto PC Twin Reader 00 00\", T=*) -> T=1, 3B8F8001804F0CA000000306\n"
       "A>> T=1 (4+0008) 00A40400 08 A000000151000000 00\n"
       "A<< (0018+2) (26ms) 6F108408A000000151000000A5049F6501FF 9000\n"
       "Warning: no keys given, using default test key 404142434445464748494A4B4C4D4E4F\n"
       "A>> T=1 (4+0008) 80500000 08 EC255ADBCDB6C751 00\n"
       "A<< (0028+2) (1s043ms) 00001234567890123456FF0200017EF02A1C6D5E4F3A2B190E 9000\n"
       "A>> T=1 (4+0016) 00D60000 00  00100102030405060708090A0B0C0D0E0F10\n"
       "A<< (0000+2) (8ms) 9000\n"
       "[INFO] GPSession - Host cryptogram matches\n"
       "\tat pro.javacard.gp.GPTool.main(GPTool.java:455)\n",
       Dialect::kGpTrace,
       {"00A4040008A00000015100000000", "8050000008EC255ADBCDB6C75100",
        "00D600000000100102030405060708090A0B0C0D0E0F10"},
       {"6F108408A000000151000000A5049F6501FF9000",
        "00001234567890123456FF0200017EF02A1C6D5E4F3A2B190E9000", "9000"},
       {},
       7,
       "a gp -d trace: 3 commands, 3 responses; 7 other lines skipped; reader Gemalto PC Twin "
       "Reader 00 00, T=1, ATR 3B8F8001804F0CA000000306"},
      {"GPShell script",
       "mode_211\n"
       "enable_trace\n"
       "establish_context\n"
       "card_connect\n"
       "// the CPLC\n"
       "select -AID a000000151000000\n"
       "send_apdu -sc 0 -APDU 80ca9f7f00\n"
       "send_apdu_nostop -APDU 00A4040008A000000151000000 -sc 0\n"
       "card_disconnect\n"
       "release_context\n",
       Dialect::kGpShell,
       {"00A4040008A00000015100000000", "80CA9F7F00", "00A4040008A000000151000000"},
       {},
       {},
       6,
       "a GPShell script: 3 commands; 6 other lines skipped"},
      {"JCShell script",
       "/term \"PCSC|Gemalto PC Twin Reader 00 00\"\n"
       "/card\n"
       "# the CPLC\n"
       "/send 80CA9F7F00\n"
       "/send \"00A40400 08 A000000151000000\"\n"
       "/select A0000001515350\n"
       "80F24000024F0000\n"
       "/reset\n",
       Dialect::kJcShell,
       {"80CA9F7F00", "00A4040008A000000151000000", "00A4040007A000000151535000",
        "80F24000024F0000"},
       {},
       {2, 8},
       1,
       "a JCShell script: 4 commands; 1 other line skipped; reader Gemalto PC Twin Reader 00 00"},
  };
}

TEST(Transcript, RecognisesEachDialectAndTakesCommandsFromCommandLinesOnly) {
  for (const DialectCase& c : dialectCases()) {
    SCOPED_TRACE(c.name);
    TextError error{};
    const std::optional<Transcript> transcript = readTranscript(c.text, &error);
    // The transcript is dereferenced below, so a failed reading has to end the test here. The
    // place and message are printed because they tell which line of the sample was refused.
    ASSERT_TRUE(transcript) << error.line << ":" << error.column << ": " << error.message;
    EXPECT_EQ(transcript->dialect, c.dialect);
    std::vector<std::string> commands;
    std::vector<std::string> responses;
    // Anything that is not a command is put among the responses, so an entry of an unexpected
    // kind, such as an added APDU, shows up as a surplus response instead of being lost.
    for (const TranscriptEntry& entry : transcript->entries) {
      (entry.kind == Kind::kCommand ? commands : responses).push_back(hexOf(entry.bytes));
      // The bytes, columns and lines of an entry run in parallel: index i in each describes the
      // same byte. Later messages can point at a single byte only while the three have equal
      // length.
      EXPECT_EQ(entry.columns.size(), entry.bytes.size());
      EXPECT_EQ(entry.lines.size(), entry.bytes.size());
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(responses, c.responses);
    std::vector<size_t> noteLines;
    for (const TranscriptNote& note : transcript->notes) noteLines.push_back(note.line);
    EXPECT_EQ(noteLines, c.noteLines);
    EXPECT_EQ(transcript->skippedCount, c.skipped);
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
  // Four header bytes, Lc, eight data bytes and Le make 14. The indexes below reach 13, so a wrong
  // size must stop the test first.
  ASSERT_EQ(entry.columns.size(), 14u);
  // "A>> T=1 (4+0008) " is 17 characters: CLA at column 18, Lc at 27, the first data byte at 30.
  EXPECT_EQ(entry.columns[0], 18u);
  EXPECT_EQ(entry.columns[4], 27u);
  EXPECT_EQ(entry.columns[5], 30u);
  // Le, the last byte: the data's 16 digits fill columns 30 to 45 and a space stands at 46.
  EXPECT_EQ(entry.columns[13], 47u);
}

// A 0x prefix, a colon, a comma and a space may all stand between bytes, and hex may be in either
// case. None of them yields a byte, but each moves the column of what follows.
TEST(Transcript, ColumnsCountPrefixesAndSeparatorsAsTheyStand) {
  TextError error{};
  // "/send \"" is 7 characters: 80's digits after its 0x at 10, ca at 13, 9F after its 0x at 19.
  const auto transcript = readTranscript("/send \"0x80:ca, 0x9F7F00\"\n", &error);
  ASSERT_TRUE(transcript) << error.message;
  const TranscriptEntry& entry = transcript->entries.at(0);
  EXPECT_EQ(entry.bytes, (Bytes{0x80, 0xCA, 0x9F, 0x7F, 0x00}));
  EXPECT_EQ(entry.columns, (std::vector<size_t>{10, 13, 19, 21, 23}));
}

TEST(Transcript, ALineThatFitsNoneIsAnErrorWithItsLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    size_t line;
    size_t column;
    std::string message;
  };
  // A bad character is reported at its own column, not at the start of its byte: in "80CA 9G7F00"
  // the G is at 7. Something missing is reported just past the end of what is there: "send_apdu
  // -sc 0" has 15 characters, so the place is column 16. A line of the wrong dialect is reported
  // at its first column, and the message names the line that settled the dialect. The echoed line
  // differs from the command after it only in its last byte, 00 against 01, which is enough to
  // make it a stray script line.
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
      {"a command of hex in a gp trace", "A>> T=1 (4+0000) 80CA9F7F 00\n80CA9F7F00\n", 2, 1,
       "a line of a scriptor script; the text reads as a gp -d trace (line 1)"},
      {"a scriptor command in a gp trace", "[DEBUG] GPSession - x\n> 80 CA 9F 7F 00\n", 2, 1,
       "a line of a scriptor session log; the text reads as a gp -d trace (line 1)"},
      {"a GPShell command that makes its own APDUs",
       "establish_context\ninstall -file applet.cap -sdAID A000000151000000\n", 2, 1,
       "GPShell's install makes APDUs of its own from its session and keys; write them out as "
       "send_apdu -APDU HEX lines"},
      {"a GPShell command in the wrong case", "mode_211\nSend_APDU -APDU 80CA9F7F00\n", 2, 1,
       "GPShell has no command Send_APDU (its commands are lower case: send_apdu)"},
      {"a GPShell word that is no command", "mode_211\nsend_apud -APDU 80CA9F7F00\n", 2, 1,
       "GPShell has no command send_apud"},
      {"send_apdu without -APDU", "send_apdu -sc 0\n", 1, 16, "send_apdu without -APDU HEX"},
      {"select without -AID", "mode_211\nselect -aid\n", 2, 12, "select without -AID AID"},
      {"an AID of 17 bytes", "select -AID A000000151000000010203040506070809\n", 1, 13,
       "an AID has 1 to 16 bytes; this one has 17 bytes"},
      {"a JCShell command that makes its own APDUs", "/card\nupload applet.cap\n", 2, 1,
       "JCShell's upload makes APDUs of its own from its session and keys; write them out as "
       "/send HEX lines"},
      {"a JCShell session command that makes its own APDUs", "/card\ncm>  init-update 255\n", 2,
       6,
       "JCShell's init-update makes APDUs of its own from its session and keys; write them out "
       "as /send HEX lines"},
      {"JCShell's text notation", "/send \"00A4|aid|\"\n", 1, 12,
       "JCShell's | (text) and # (length) notations are not read here; write the APDU in hex"},
      {"an unknown JCShell slash command", "/send 00A40400\n/frobnicate\n", 2, 1,
       "JCShell's /frobnicate is not read here; write the APDUs it stands for as /send HEX lines"},
      {"an echoed line that is not the command after it",
       "Using T=1 protocol\n00A4040000\n> 00 A4 04 00 01\n", 2, 1,
       "a line of a scriptor script; the text reads as a scriptor session log (line 1)"},
      {"a command continued past the end", "00 A4 04 00 \\\n", 1, 13,
       "the command continues ('\\' at the end of its line) past the end of the text"},
      {"a marker with no hex", "> 00A40400\n<\n", 2, 2, "no hex after the line's marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh error for each row, so that a place or message left by the row before cannot satisfy
    // the checks.
    TextError error{};
    EXPECT_FALSE(readTranscript(c.text, &error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
    EXPECT_EQ(error.message, c.message);
  }
}

// The mark is a string literal of its own because a \x escape takes in all the hex digits that
// follow it; joined to the text, \xBF would swallow the 00A4 after it. The last text also checks
// tabs between bytes and a final line without a line end.
TEST(Transcript, ByteOrderMarkAndEveryLineEndAreTaken) {
  // The same two commands with a UTF-8 byte order mark, and lines ended by LF, CRLF and CR.
  const std::string texts[] = {
      "\xEF\xBB\xBF" "00A4040000\n80CA9F7F00\n",
      "\xEF\xBB\xBF" "00A4040000\r\n80CA9F7F00\r\n",
      "00A4040000\r80CA9F7F00\r",
      "\t00 A4 04 00 00\t\r\n80\tCA 9F 7F 00",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TextError error{};
    const std::optional<Transcript> transcript = readTranscript(text, &error);
    ASSERT_TRUE(transcript) << error.line << ":" << error.column << ": " << error.message;
    // Both entries are indexed below, and indexing past the end of a vector is undefined, so the
    // count is asserted first.
    ASSERT_EQ(transcript->entries.size(), 2u);
    EXPECT_EQ(hexOf(transcript->entries[0].bytes), "00A4040000");
    EXPECT_EQ(hexOf(transcript->entries[1].bytes), "80CA9F7F00");
    EXPECT_EQ(transcript->entries[1].line, 2u);
  }
  // Columns count from after the mark.
  TextError error{};
  // G is the sixth character of 00A40G. With the three bytes of the mark counted in, the column
  // would be 9.
  EXPECT_FALSE(readTranscript("\xEF\xBB\xBF" "00A40G", &error));
  EXPECT_EQ(error.column, 6u);
}

// A "# ccm: added:" comment marks the next command as one the tool sent on its own account. The
// mark covers that one command: the SELECT further down is again an ordinary command, and the
// timing comment before it marks nothing.
TEST(Transcript, TheAPDUsCcmSendAddedAreMarkedAndNotCommands) {
  TextError error{};
  const std::optional<Transcript> transcript = readTranscript(
      "Using T=1 protocol\n"
      "# ccm: added: GET DATA for the CPLC (--cplc-from-card)\n"
      "> 80 CA 9F 7F 00\n"
      "< 6D 00 : Instruction code not supported or invalid.\n"
      "# ccm: answered in 0.412 ms\n"
      "> 00 A4 04 00 00\n"
      "< 61 12 : 0x12 bytes of response still available.\n"
      "# ccm: added: GET RESPONSE for command 0\n"
      "> 00 C0 00 00 12\n"
      "< 90 00 : Normal processing.\n",
      &error);
  ASSERT_TRUE(transcript) << error.message;
  // The SELECT alone. The GET DATA before it and the GET RESPONSE after it are counted as added,
  // so taking the commands out of such a log does not pick up the tool's own.
  EXPECT_EQ(transcript->count(Kind::kCommand), 1u);
  EXPECT_EQ(transcript->count(Kind::kAdded), 2u);
  // Three APDUs sent and three answers received.
  EXPECT_EQ(transcript->exchange().size(), 6u);  // what crossed, the added APDUs included
}

TEST(Transcript, AReaderThatTakesOnlyCommandsStopsAtTheCommandPastItsLimit) {
  std::string text;
  for (int i = 0; i < 1005; ++i) text += "A<< (0000+2) (1ms) 9000\nA>> T=1 (4+0000) 00B00000 00\n";
  TranscriptOptions options;
  // The limit counts commands only. The second text below has 1001 answers and is still read, as
  // its commands number exactly 1000.
  options.maxCommands = 1000;
  // Leaves the answers out of the entries, so a long trace read for its commands does not hold its
  // answers as well.
  options.keepExchange = false;
  TextError error{};
  EXPECT_FALSE(readTranscript(text, &error, options));
  EXPECT_EQ(error.line, 2002u);
  // The place is the command's first hex digit, after the 17 characters of the gp prefix, not the
  // start of the line.
  EXPECT_EQ(error.column, 18u);
  EXPECT_EQ(error.message, "the 1001st command; the command list holds at most 1000");
  // At the limit the text is read, and only the commands are kept.
  text = "A<< (0000+2) (1ms) 9000\n";
  // One answer ahead of the loop and one in each round make 1001 answers to 1000 commands.
  for (int i = 0; i < 1000; ++i) text += "A>> T=1 (4+0000) 00B00000 00\nA<< (0000+2) (1ms) 9000\n";
  const std::optional<Transcript> transcript = readTranscript(text, &error, options);
  ASSERT_TRUE(transcript) << error.message;
  EXPECT_EQ(transcript->entries.size(), 1000u);
  // Answers are still counted though none is kept: the entries hold the 1000 commands alone, so
  // the count cannot come from them.
  EXPECT_EQ(transcript->count(Kind::kResponse), 1001u);
}

TEST(Transcript, AGpShellTraceLineWrappedByTheTerminalIsJoinedMidByte) {
  TextError error{};
  const std::optional<Transcript> transcript = readTranscript(
      "send_apdu -sc 0 -APDU 80CA9F7F00\n"
      "Command --> 80CA9F7F00\n"
      "Response <-- 9F7F2A47905\n"
      "1679000\n"
      "send_APDU() returns 0x80209000 (Success)\n",
      &error);
  ASSERT_TRUE(transcript) << error.message;
  // The send_apdu line and the trace's "Command -->" line give an entry each, and the two halves
  // of the answer give one together, which puts it at index 2. The closing line with the return
  // code gives none, for all the hex in it.
  ASSERT_EQ(transcript->entries.size(), 3u);
  const TranscriptEntry& answer = transcript->entries[2];
  EXPECT_EQ(answer.kind, Kind::kResponse);
  EXPECT_EQ(hexOf(answer.bytes), "9F7F2A479051679000");
  // 51's digits stand at the end of line 3 and the start of line 4; 67 is on line 4.
  EXPECT_EQ(answer.lines[5], 3u);
  EXPECT_EQ(answer.columns[5], 24u);
  EXPECT_EQ(answer.lines[6], 4u);
  EXPECT_EQ(answer.columns[6], 2u);
}

// ---- CPLC from text ------------------------------------------------------------------------

// The CPLC of examples/device.cplc, its 42 bytes.
const std::string kCplc =
    "4790516747919352811010740A1B2C3D0042481210890005112033441203112233445566FFFFFFFFFFFF";

// Writes hex the way scriptor prints it: 9F7F2A becomes 9F 7F 2A, with no space at either end. The
// input needs an even number of digits, as the last pair would otherwise be a lone digit; this is
// why the rows below cut the strings at digit 40, which is 20 whole bytes.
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
  // Tag 9F7F, length 2A (42), the 42 bytes and the status word 9000: 47 bytes in all.
  const std::string response = "9F7F2A" + kCplc + "9000";
  // Bare hex wrapped over lines is joined into one value here, where a scriptor script would take
  // each line for a command. In a capture the answer is found through its command: GET DATA in
  // class 80, 81 or 00, with refusals before it passed over, or the GET RESPONSE that follows a
  // 61xx. In the last row the first answer holds 9F7F2A and 17 bytes of the CPLC, and the second
  // the other 25 and 9000; the 61 1A between them must not end up in the joined data.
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
      {"6985 in both classes, then after a new SELECT the CPLC",
       "A>> T=1 (4+0000) 80CA9F7F 00\nA<< (0000+2) (9ms) 6985\nA>> T=1 (4+0000) 00CA9F7F 00\n"
       "A<< (0000+2) (8ms) 6985\nA>> T=1 (4+0008) 00A40400 08 A000000151000000 00\n"
       "A<< (0018+2) (12ms) 6F108408A000000151000000A5049F6501FF 9000\n"
       "A>> T=1 (4+0000) 80CA9F7F 00\nA<< (0045+2) (22ms) " +
           response + "\n",
       CplcSource::kGetDataResponse, Dialect::kGpTrace},
      {"GET DATA on logical channel 1",
       "> 81 CA 9F 7F 00\n< " + spaced(response) + " : Normal processing.\n",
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
      {"part of the data with 6114, the rest after GET RESPONSE",
       "> 80 CA 9F 7F 00\n< " + spaced(response.substr(0, 40)) + " 61 1A\n> 00 C0 00 00 1A\n< " +
           spaced(response.substr(40)) + "\n",
       CplcSource::kGetDataResponse, Dialect::kScriptorLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextError error{};
    const std::optional<CplcReading> reading = readCplcText(c.text, "the capture", &error);
    ASSERT_TRUE(reading) << error.line << ":" << error.column << ": " << error.message;
    // The bytes are the bare 42 whatever form the text had, with tag, length and status word
    // removed. The source is what still tells the forms apart.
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
  // A lone answer is reported at its status word: after the 90 digits of 9F7F2A and the CPLC, 6A82
  // starts at column 91. The last row has two refusals and so no single place; line and column are
  // 0, and the message lists each refusal with its own line.
  const Case cases[] = {
      {"the status word alone", "6A88", 1, 1,
       "the card answered 6A88: referenced data not found; it returned no CPLC"},
      {"a scriptor answer alone", "< 6A 88 : Wrong parameter(s) P1-P2. Referenced data not found.\n",
       1, 3, "the card answered 6A88: referenced data not found; it returned no CPLC"},
      {"a response of the right length with another status word", "9F7F2A" + kCplc + "6A82", 1, 91,
       "the card answered 6A82: file or application not found; it returned no CPLC"},
      {"more data waiting (T=0)", "612D", 1, 1,
       "the card answered 612D: 45 more bytes available (GET RESPONSE with Le 2D); it returned no "
       "CPLC"},
      {"GET DATA refused in both classes",
       "A>> T=1 (4+0000) 80CA9F7F 00\nA<< (0000+2) (3ms) 6D00\nA>> T=1 (4+0000) 00CA9F7F 00\n"
       "A<< (0000+2) (3ms) 6985\n",
       0, 0,
       "no answer to GET DATA 9F7F with 9000 in the capture; the card answered it 6D00 "
       "(instruction code not supported or invalid) at line 2, 6985 (conditions of use not "
       "satisfied) at line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextError error{};
    EXPECT_FALSE(readCplcText(c.text, "the capture", &error));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
    // Marks the failure as the card's answer and not as text that could not be read, so a caller
    // can tell the two apart without parsing the message.
    EXPECT_TRUE(error.cardRefused);
  }
}

TEST(CplcText, OtherTextsThatHoldNoCplcSayWhy) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Cutting the first two digits off the CPLC leaves 41 bytes, which makes the wrapped response
  // 46. Text starting with 9F7F2A gets the message about the response form, other hex the one
  // naming both forms. In the last row the answer has the right shape, 9F7F2A to 9000, and is
  // still refused, because it follows a SELECT and not the GET RESPONSE that 612D calls for: the
  // command decides, not the look of the data.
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
       "no answer to GET DATA 9F7F with 9000 in the capture; GET DATA 9F7F (line 1) has no "
       "answer in it"},
      {"two answers and no command", "< 90 00\n< 90 00\n",
       "2 answers and no command: which one is the CPLC?"},
      // A SELECT's answer is never the CPLC, however long it is.
      {"only a SELECT's answer",
       "> 00 A4 04 00 08 A0 00 00 01 51 00 00 00\n< 6F 10 84 08 A0 00 00 01 51 00 00 00 A5 04 9F "
       "65 \n01 FF 90 00 : Normal processing.\n",
       "no answer to GET DATA 9F7F with 9000 in the capture; it holds no GET DATA 9F7F "
       "(80CA9F7F00 or 00CA9F7F00)"},
      {"an answer after another command than GET DATA's GET RESPONSE",
       "> 80 CA 9F 7F 00\n< 61 2D\n> 00 A4 04 00 00\n< " + spaced("9F7F2A" + kCplc + "9000") +
           "\n",
       "no answer to GET DATA 9F7F with 9000 in the capture; the card answered it 612D (45 more "
       "bytes available (GET RESPONSE with Le 2D)) at line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextError error{};
    EXPECT_FALSE(readCplcText(c.text, "the capture", &error));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, 0u);
  }
}

TEST(CplcText, ErrorsAreWrittenWithTheirPlace) {
  const TextError place{3, 7, "'G' is not a hex digit"};
  // The first flag set gives the name:line:column form used for files, which many editors can jump
  // to.
  EXPECT_EQ(describeTextError("f.txt", true, true, place), "f.txt:3:7: 'G' is not a hex digit");
  // With both flags off the line is left out even though the place has one, as 3 here; for a value
  // typed on one line it would tell the user nothing.
  EXPECT_EQ(describeTextError("--cplc", false, false, place),
            "--cplc: column 7: 'G' is not a hex digit");
  EXPECT_EQ(describeTextError("--cplc", false, true, place),
            "--cplc: line 3, column 7: 'G' is not a hex digit");
  // Line and column 0 mean there is no place, so only the name stands before the message.
  EXPECT_EQ(describeTextError("--cplc", false, true, {0, 0, "got 1 byte"}), "--cplc: got 1 byte");
  // With the two trailing flags set the name is not put in front, as this message already says
  // which text it means; it would otherwise appear twice.
  EXPECT_EQ(describeTextError("f.txt", true, true, {0, 0, "no answer ... in f.txt", true, true}),
            "no answer ... in f.txt");
}

}  // namespace
}  // namespace ccm
