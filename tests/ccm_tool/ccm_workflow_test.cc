// ccm as package authors and testers use it, through the real executable: command lists in the
// forms of the usual APDU tools, commands a card would refuse, GlobalPlatform's order of a load,
// packages as base64 and on standard output. Inputs are written by hand in each tool's form.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "ccm_tool/ccm_runner.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

// The two commands that each text in dialects() carries, in the form decode -q prints them: hex
// without spaces. The SELECT has Lc 08, eight bytes of data and an Le. A new dialect has to carry
// the same pair, because the test compares each package with these two strings.
const char kSelect[] = "00A4040008A000000151000000";
const char kGetCplc[] = "80CA9F7F00";

// One command list as a tool would write it. The texts differ in what surrounds the hex (prompts,
// lengths, timings, status words), and none of that may reach the package.
struct Dialect {
  const char* name;
  std::string text;
  std::string said;  // the line that names the form on stderr
};

std::vector<Dialect> dialects() {
  return {
      {"scriptor script",
       "# the ISD, then the CPLC\nreset\n00 A4 04 00 08 A0 00 00 01 51 00 00 00\n80CA9F7F00\n",
       "a scriptor script: 2 commands"},
      {"scriptor session log",
       "Using T=1 protocol\n"
       "> RESET\n"
       "< OK: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A\n"
       "> 00 A4 04 00 08 A0 00 00 01 51 00 00 00\n"
       "< 6F 10 84 08 A0 00 00 01 51 00 00 00 A5 04 9F 65 01 FF 90 00 : Normal processing.\n"
       "> 80 CA 9F 7F 00\n"
       "< 6A 88 : Wrong parameter(s) P1-P2\n",
       "a scriptor session log: 2 commands, 2 responses; 2 other lines skipped; T=1, ATR "
       "3B8F8001804F0CA000000306030001000000006A"},
      {"gp -d trace",
       "# gp -d --info\n"
       "[DEBUG] GPSession - Selecting the ISD\n"
       "SCardConnect(\"Reader 00 00\", T=*) -> T=1, 3B8F8001804F0CA000000306\n"
       "A>> T=1 (4+0008) 00A40400 08 A000000151000000\n"
       "A<< (0018+2) (26ms) 6F108408A000000151000000A5049F6501FF 9000\n"
       "A>> T=1 (4+0000) 80CA9F7F 00\n"
       "A<< (0000+2) (3ms) 6A88\n",
       "a gp -d trace: 2 commands, 2 responses; 2 other lines skipped; reader Reader 00 00, T=1, "
       "ATR 3B8F8001804F0CA000000306"},
      {"GPShell script",
       "mode_211\nestablish_context\ncard_connect\n"
       "send_apdu -sc 0 -APDU 00A4040008A000000151000000\n"
       "send_apdu -sc 0 -APDU 80CA9F7F00\n"
       "card_disconnect\nrelease_context\n",
       "a GPShell script: 2 commands; 5 other lines skipped"},
      {"JCShell script", "/term\n/send 00A4040008A000000151000000\n/send 80CA9F7F00\n",
       "a JCShell script: 2 commands; 1 other line skipped"},
  };
}

// Each round builds a package from the text and decodes it again, so what is compared is the
// commands stored in the package and not only what build says it read.
TEST(CcmCommandDialects, EachToolsFormBuildsThePackageOfItsCommands) {
  for (const Dialect& dialect : dialects()) {
    SCOPED_TRACE(dialect.name);
    Scratch scratch;
    const std::string commands = (scratch / "commands.txt").string();
    writeFile(commands, dialect.text);
    const std::string out = (scratch / "p.bin").string();
    const ToolRun built = ccm({"build", "-o", out, "--commands", commands});
    ASSERT_EQ(built.status, 0) << built.err;
    // Only the first line is compared, since build may print notes after it: two of the texts
    // contain a reset, and a reset has a note of its own.
    EXPECT_EQ(built.errLines().at(0), "ccm: " + commands + ": " + dialect.said);
    const ToolRun decoded = ccm({"decode", "-q", out});
    // With -q decode writes just the commands to stdout, one to a line, so a status word or a
    // length taken for part of a command would show here.
    EXPECT_EQ(decoded.out, std::string(kSelect) + "\n" + kGetCplc + "\n");
  }
}

TEST(CcmCommandDialects, AResetIsSkippedWithANoteAndALineOfAnotherFormIsAnError) {
  Scratch scratch;
  const std::string commands = (scratch / "commands.txt").string();
  writeFile(commands, dialects()[0].text);
  const ToolRun built = ccm({"build", "-o", (scratch / "p.bin").string(), "--commands", commands});
  ASSERT_EQ(built.status, 0);
  EXPECT_EQ(built.errLines().at(1),
            "ccm: " + commands + ":2: reset skipped: a package holds commands only");
  // In a gp trace a line of gp's own output is skipped; a command in scriptor's form is an error.
  std::filesystem::remove(scratch / "p.bin");
  writeFile(commands,
            "A>> T=1 (4+0008) 00A40400 08 A000000151000000 00\nISD: A000000151000000\n> 80 CA 9F 7F "
            "00\n");
  const ToolRun stray = ccm({"build", "-o", (scratch / "p.bin").string(), "--commands", commands});
  EXPECT_EQ(stray.status, 2);
  EXPECT_EQ(stray.err, "ccm: " + commands +
                           ":3:1: a line of a scriptor session log; the text reads as a gp -d "
                           "trace (line 1)\n");
  EXPECT_FALSE(std::filesystem::exists(scratch / "p.bin"));
}

TEST(CcmApduChecks, BuildRefusesACommandACardRefusesWithItsPlaceAndRule) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after build -o OUT
    std::string file;               // the commands file, when not empty
    std::string line;               // stderr; FILE stands for the file's path
  };
  const Case cases[] = {
      {"two bytes",
       {"80E6"},
       "",
       "ccm: command 1, column 1: an APDU has at least the four header bytes CLA INS P1 P2; this "
       "one has 2 bytes (a card refuses it; --allow-malformed writes it as it is)"},
      {"Lc 33 and 2 data bytes",
       {"00A40400", "80 E6 0C 00 21 AA BB"},
       "",
       "ccm: command 2, column 13: Lc declares 33 bytes of data (byte 21); 2 bytes follow (a "
       "card refuses it; --allow-malformed writes it as it is)"},
      {"in a file, at its line and column",
       {"--commands", "FILE"},
       "# install\n00A4040008A000000151000000\n  80E60C0021AABB\n",
       "ccm: FILE:3:11: Lc declares 33 bytes of data (byte 21); 2 bytes follow (a card refuses "
       "it; --allow-malformed writes it as it is)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const std::string file = (scratch / "commands.txt").string();
    if (!c.file.empty()) writeFile(file, c.file);
    const std::string out = (scratch / "p.bin").string();
    std::vector<std::string> args = {"build", "-o", out};
    for (const std::string& arg : c.args) args.push_back(arg == "FILE" ? file : arg);
    const ToolRun run = ccm(args);
    EXPECT_EQ(run.status, 2);
    std::string line = c.line;
    if (const size_t at = line.find("FILE"); at != std::string::npos) line.replace(at, 4, file);
    EXPECT_EQ(run.err, line + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // To see what a device does with one, it can be written on purpose.
  Scratch scratch;
  const std::string out = (scratch / "p.bin").string();
  const ToolRun allowed = ccm({"build", "-o", out, "--allow-malformed", "80E6"});
  EXPECT_EQ(allowed.status, 0);
  EXPECT_EQ(allowed.err,
            "ccm: command 1, column 1: warning: an APDU has at least the four header bytes CLA INS "
            "P1 P2; this one has 2 bytes\n");
  // 1F | 37 0D | 3F50 0A | 3F31 00 | 3F36 04 | 01 02 80E6 | 38 08 and eight zeros: 26 bytes.
  EXPECT_EQ(allowed.out, out + ": 26 bytes, 1 command, 0 allowed CPLCs\n");
  EXPECT_EQ(ccm({"decode", "-q", out}).out, "80E6\n");
}

// An INSTALL [for load] and three LOAD blocks of an 18-byte load file (C4 10 and 16 bytes).
std::string loadScript(const std::string& block1) {
  // P2 of a LOAD is the block's number, and P1 80 marks the last block. The blocks carry 8 + 6 + 4
  // = 18 bytes: C4 10 and then 6 + 6 + 4 = 16 bytes. The caller supplies block 1 as the third line
  // of the text, so the places ":3:" and ":4:" expected below depend on this order of lines.
  return "80E602000C07A00000015153500000000000\n"
         "80E8000008C410010203040506\n" +
         block1 + "\n" + "80E8800204 0D0E0F10\n";
}

// The same load is built with its blocks in order, with a wrong number, and with that wrong number
// under --strict. The order is a matter between commands, each of which is well formed by itself,
// so by default it does not stop the build.
TEST(CcmGlobalPlatformChecks, AreWarningsOnStderrAndErrorsWithStrict) {
  Scratch scratch;
  const std::string file = (scratch / "load.txt").string();
  const std::string out = (scratch / "p.bin").string();
  // With block 1 in its place even --strict finds nothing, and stderr has only the line that names
  // the form.
  writeFile(file, loadScript("80E8000106 0708090A0B0C"));
  const ToolRun good = ccm({"build", "-o", out, "--strict", "--commands", file});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "ccm: " + file + ": a scriptor script: 4 commands\n");

  writeFile(file, loadScript("80E8000306 0708090A0B0C"));  // block 3 where block 1 comes next
  const ToolRun gap = ccm({"build", "-o", out, "--commands", file});
  EXPECT_EQ(gap.status, 0);
  // Column 7 is P2, the fourth byte of a line without leading spaces: 3 * 2 + 1 = 7.
  EXPECT_EQ(gap.errLines().at(1),
            "ccm: " + file +
                ":3:7: warning: LOAD block 3 where block 1 comes next: blocks are numbered from 0 "
                "without a gap");
  // The count goes on from the number it found. After block 3 it expects 4, so the last block,
  // numbered 2, draws a second warning although its own number was never touched.
  EXPECT_EQ(gap.errLines().at(2),
            "ccm: " + file +
                ":4:7: warning: LOAD block 2 where block 4 comes next: blocks are numbered from 0 "
                "without a gap");
  // The build with warnings wrote this file. It has to go, or the check at the end would find it
  // and say nothing about the strict build.
  std::filesystem::remove(out);
  const ToolRun strict = ccm({"build", "-o", out, "--strict", "--commands", file});
  EXPECT_EQ(strict.status, 2);
  // Under --strict the first finding ends the build: the warning about the last block does not
  // follow, and the line that names the form is not printed either.
  EXPECT_EQ(strict.err, "ccm: " + file +
                            ":3:7: LOAD block 3 where block 1 comes next: blocks are numbered from "
                            "0 without a gap (--strict)\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The package on standard output, by - or by a name of the file standard output is open on (a
// pipe, a file `>` made): the package alone there, the summary on stderr.
TEST(CcmOutput, ThePackageOnStandardOutputLeavesTheSummaryToStderr) {
  struct Case {
    const char* out;
    bool piped;  // through `| cat`, else into the file the runner gives standard output
    const char* summary;
  };
  const Case cases[] = {
      {"-", false, "ccm: standard output: "},
      {"-", true, "ccm: standard output: "},
      // The file standard output is open on: the pipe, or the file that is replaced whole.
      {"/dev/stdout", true, "ccm: /dev/stdout: "},
      {"/dev/fd/1", true, "ccm: /dev/fd/1: "},
      {"/dev/stdout", false, "ccm: /dev/stdout: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.out) + (c.piped ? " | cat" : " > file"));
    const std::vector<std::string> args = {"build", "--out", c.out, "--signature=5A", "00A40400"};
    ToolRun run{};
    if (c.piped) {
      std::string line = "'" + kCcm + "'";
      for (const std::string& arg : args) line += " " + arg;
      run = runProgram({"/bin/sh", "-c", line + " | cat"});
    } else {
      run = ccm(args);
    }
    ASSERT_EQ(run.status, 0) << run.err;
    // 1F | 37 0F | 3F50 0C | 3F31 00 | 3F36 06 | 01 04 00A40400 | 38 01 5A
    EXPECT_EQ(hex(Bytes(run.out.begin(), run.out.end())),
              "1F370F3F500C3F31003F3606010400A4040038015A");
    EXPECT_EQ(run.err, std::string(c.summary) + "21 bytes, 1 command, 0 allowed CPLCs\n");
  }
  // Any other file gets the package, and standard output the summary.
  Scratch scratch;
  const ToolRun file = ccm({"build", "--out", (scratch / "p.bin").string(), "00A40400"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.err, "");
  EXPECT_EQ(file.out, (scratch / "p.bin").string() + ": 28 bytes, 1 command, 0 allowed CPLCs\n");
}

// Text in place of a binary package is read only when the option for it is given; decode may
// notice hex text, but then it only says so.
TEST(CcmPackageText, Base64IsReadAndHexTextWithoutHexGetsTheHint) {
  Scratch scratch;
  // The package above; its base64 worked out by hand, wrapped as a JSON value would not be.
  writeFile(scratch / "p.b64", std::string("HzcPP1AMPzEAPzYGAQQApAQAOAFa\n"));
  // The 21 bytes are seven groups of three, so the 28 characters need no padding, and the newline
  // at the end is accepted.
  const ToolRun decoded = ccm({"decode", "-q", "--base64", (scratch / "p.b64").string()});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.out, "00A40400\n");
  // The star is the ninth character: the message counts bytes of the text from 1, not bytes of the
  // decoded package. Text that cannot be decoded is exit 2, an error of input.
  writeFile(scratch / "bad.b64", std::string("HzcPP1AM*zEA\n"));
  const ToolRun bad = ccm({"decode", "--base64", (scratch / "bad.b64").string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "ccm: " + (scratch / "bad.b64").string() + ": byte 9: '*' is not base64\n");

  writeFile(scratch / "p.hex",
            std::string("1F 37 0F 3F 50 0C 3F 31 00 3F 36 06\n01 04 00 A4 04 00 38 01 5A\n"));
  // Without --hex the text is still taken as the package itself and refused, hence exit 1 and not
  // 2. The hint is the first line, ahead of what the refusal prints.
  const ToolRun hint = ccm({"decode", "-q", (scratch / "p.hex").string()});
  EXPECT_EQ(hint.status, 1);
  EXPECT_EQ(hint.errLines().at(0), "ccm: " + (scratch / "p.hex").string() +
                                       " looks like hex text; give --hex to read it as such");
  // The same file with --hex: the spaces and the line break between the bytes are skipped.
  EXPECT_EQ(ccm({"decode", "-q", "--hex", (scratch / "p.hex").string()}).out, "00A40400\n");
}

// A hex package saved by an editor that starts the file with a UTF-8 byte order mark and ends its
// lines with CRLF or CR alone reads as the commands files do: the same package, and an error on
// the line and column where it stands.
TEST(CcmPackageText, HexTakesAByteOrderMarkAndEveryLineEnd) {
  Scratch scratch;
  const std::string lines[] = {"1F 37 0F 3F 50 0C  # version, 37, 3F50", "3F 31 00 3F 36 06",
                               "01 04 00 A4 04 00", "38 01 5A"};
  struct Case {
    const char* name;
    const char* bom;
    const char* end;
  };
  const Case cases[] = {{"LF", "", "\n"},
                        {"CRLF", "", "\r\n"},
                        {"CR", "", "\r"},
                        {"a BOM and CRLF", "\xEF\xBB\xBF", "\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.bom;
    for (const std::string& line : lines) text += line + c.end;
    writeFile(scratch / "p.hex", text);
    const ToolRun run = ccm({"decode", "-q", "--hex", (scratch / "p.hex").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "00A40400\n");
    // Without --hex the hint still sees hex text.
    const ToolRun hint = ccm({"decode", "-q", (scratch / "p.hex").string()});
    EXPECT_EQ(hint.errLines().at(0), "ccm: " + (scratch / "p.hex").string() +
                                         " looks like hex text; give --hex to read it as such");
    // A wrong digit on the third line is named there, after the comment of the first.
    writeFile(scratch / "bad.hex", std::string(c.bom) + lines[0] + c.end + lines[1] + c.end +
                                       "01 04 00 A4 O4 00" + c.end);
    const ToolRun bad = ccm({"decode", "--hex", (scratch / "bad.hex").string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "ccm: " + (scratch / "bad.hex").string() + ":3:13: 'O' is not a hex digit\n");
  }
}

}  // namespace
}  // namespace trel::tool

namespace trel::tool {
namespace {

// The codes begin with a dash, so this also shows that a negative number is taken as the argument
// of explain and not as an option.
TEST(CcmExplain, AnEndCodeSaysWhichCheckRefusedAndWhatToLookAt) {
  const ToolRun run = ccm({"explain", "-119"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.outLines();
  // The number of lines is asserted first because the checks below index into them; a shorter
  // answer ends the test here and shows its text.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0].rfind("end code -119 (accessDenied): ", 0), 0u);
  EXPECT_EQ(lines[1], "  the check that decided: device access control (3F40)");
  EXPECT_EQ(lines[3].rfind("  what the device did: handleCCM returned null", 0), 0u);
  // A number that is no end code is an error of use, exit 2, and the message lists the codes that
  // can be asked for.
  const ToolRun unknown = ccm({"explain", "-5"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "ccm: explain: -5 is no end code of handleCCM; they are 0, -1, -25, -101, -116, -117, "
            "-118, -119\n");
  EXPECT_EQ(ccm({"explain"}).status, 2);
  EXPECT_EQ(ccm({"explain", "x"}).err, "ccm: explain: x is no number\n");
}

TEST(CcmExplain, ALogOfSeveralCallsIsExplainedCallByCall) {
  Scratch scratch;
  // What decode printed for two packages, one after the other, with another tag's line between.
  const ToolRun refused =
      ccm({"decode", kExamples + "/wrong-device.bin", "--cplc-file", kExamples + "/device.cplc"});
  const ToolRun accepted = ccm({"decode", kExamples + "/plain.bin"});
  writeFile(scratch / "device.log",
            refused.err + "W/ActivityManager(  987): Slow operation\n" + accepted.err);
  const ToolRun run = ccm({"explain", "--log", (scratch / "device.log").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "ccm: " + (scratch / "device.log").string() +
                         ": logcat tag; 2 calls of the library, 3 other lines skipped\n");
  const size_t second = run.out.find("\ncall 2, log line ");
  ASSERT_NE(second, std::string::npos) << run.out;
  const std::string first = run.out.substr(0, second);
  EXPECT_NE(first.find("  end code -119 (accessDenied): "), std::string::npos) << first;
  EXPECT_NE(first.find("  why, as the library logged it: \"access denied\": "), std::string::npos);
  EXPECT_NE(first.find("      note: an entry's CPLC differs from the device's; the next entry is "
                       "compared\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("  end code 0 (accepted): ", second), std::string::npos);
  const ToolRun none = ccm({"explain", "--log", kExamples + "/device.cplc"});
  EXPECT_EQ(none.status, 2);
}

}  // namespace
}  // namespace trel::tool


namespace trel::tool {
namespace {

// The examples that need a card reader run in the PC/SC tests, against the emulated card.
bool needsAReader(const HelpExample& example) {
  // "ccm readers" needs PC/SC too but has no --reader in it, so it is compared by itself.
  return example.line.find("--reader") != std::string::npos || example.line == "ccm readers";
}

// The examples are run as they stand in the help, so an option that is renamed without its example
// fails here.
TEST(CcmHelp, EveryExampleInEveryHelpRunsAsWritten) {
  const std::vector<HelpExample> examples = helpExamples();
  size_t ran = 0;
  for (const HelpExample& example : examples) {
    if (needsAReader(example)) continue;
    SCOPED_TRACE("ccm " + example.command + " --help: " + example.line);
    // Each example gets its own directory, so it cannot pass by means of a file that an earlier
    // one left.
    Scratch scratch;
    const ToolRun run = runExample(example.line, scratch.path());
    // 1 is an answer (a refused package, two packages that differ); 2 is a wrong example.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.err;
    EXPECT_EQ(run.err.find("see ccm --help"), std::string::npos) << run.err;
    EXPECT_FALSE(run.out.empty() && run.err.empty());
    ++ran;
  }
  // The lower bound keeps the loop from passing on nothing, for instance when helpExamples finds
  // no examples or needsAReader skips too many.
  EXPECT_GE(ran, 11u);
  // Every command has an example, and the tool itself too.
  for (const std::string name :
       {"", "decode", "inspect", "build", "cplc", "key", "explain", "diff"}) {
    bool found = false;
    // This looks at the examples that were skipped too: a command needs one in its help, whether
    // or not it can run here. The empty name is the help of ccm itself.
    for (const HelpExample& example : examples) found = found || example.command == name;
    EXPECT_TRUE(found) << "no example in the help of '" << name << "'";
  }
}

TEST(CcmHelp, OptionsSayWhatTheyTakeInWordsNotInTypeNames) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"build", "--help"},
                                             {"inspect", "--help"},
                                             {"decode", "--help"},
                                             {"cplc", "--help"},
                                             {"explain", "--help"},
                                             {"diff", "--help"},
                                             {"send", "--help"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun run = ccm(args);
    for (const char* artefact : {" TEXT", " INT", "UINT", "Excludes:", "REQUIRED", "[0 - "}) {
      EXPECT_EQ(run.out.find(artefact), std::string::npos) << artefact << " in\n" << run.out;
    }
  }
  const ToolRun build = ccm({"build", "--help"});
  EXPECT_NE(build.out.find("  -o,--out FILE (required)  "), std::string::npos) << build.out;
  EXPECT_NE(build.out.find("  --scenario N  "), std::string::npos);
  // A positional's name says what it takes, once.
  const ToolRun explain = ccm({"explain", "--help"});
  EXPECT_NE(explain.out.find("\n  CODE  "), std::string::npos) << explain.out;
  EXPECT_EQ(explain.out.find("CODE CODE"), std::string::npos) << explain.out;
}

// The command tree the completion and the man page are made from: an option that takes one of a
// few words lists them, as its command reads them; other values say what they are.
TEST(CcmHelp, TheCommandTreeListsTheWordsAnOptionTakes) {
  const ToolRun run = ccm({"--command-tree"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> lines;
  for (const std::string& line : run.outLines()) lines[line.substr(0, line.find(' '))] = line + " ";
  EXPECT_NE(lines["build"].find(" --length-form=minimal|short|81|82|83|self "), std::string::npos)
      << lines["build"];
  EXPECT_NE(lines["send"].find(" --format=scriptor|gp "), std::string::npos) << lines["send"];
  EXPECT_NE(lines["send"].find(" --reader=NAME "), std::string::npos) << lines["send"];
  // Each of them is taken, and a word outside them is a usage error.
  for (const char* form : {"scriptor", "gp"}) {
    EXPECT_EQ(ccm({"send", kExamples + "/plain.bin", "--dry-run", "--format", form}).status, 0);
  }
  EXPECT_EQ(ccm({"send", kExamples + "/plain.bin", "--dry-run", "--format", "gpshell"}).err,
            "ccm: --format: gpshell is neither scriptor nor gp (see ccm send --help)\n");
}

TEST(CcmHelp, EverySubcommandsHelpStatesItsExitStatus) {
  for (const char* command :
       {"decode", "inspect", "build", "cplc", "key", "readers", "send", "explain", "diff"}) {
    SCOPED_TRACE(command);
    const ToolRun run = ccm({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Exit status: 0 "), std::string::npos) << run.out;
  }
}

// The command line parser's findings, in the tool's one-line form, naming the help of the
// subcommand where it found them (the tool's own help before any subcommand).
TEST(CcmHelp, UsageErrorsAreOneLineNamingTheSubcommandsHelp) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"build", "-o", "x.bin", "00A40400", "--bar"},
       "ccm: build: unexpected argument: --bar (see ccm build --help)"},
      {{"inspect", "a.bin", "b.bin", "c.bin"},
       "ccm: inspect: unexpected arguments: b.bin c.bin (see ccm inspect --help)"},
      {{"inspect"}, "ccm: inspect: PACKAGE is missing (see ccm inspect --help)"},
      {{"decode", "p.bin", "--cplc"}, "ccm: decode: --cplc needs a value (see ccm decode --help)"},
      {{"diff", "--hex", "--base64", "a", "b"},
       "ccm: diff: --hex and --base64 cannot be given together (see ccm diff --help)"},
      {{"build", "-o", "x.bin", "--scenario", "4294967296", "00A40400"},
       "ccm: build: --scenario: 4294967296 is no number from 0 to 4294967295 (see ccm build "
       "--help)"},
      {{"frob"}, "ccm: unexpected argument: frob (see ccm --help)"},
      {{"build", "-o", "x.bin"}, "ccm: build: give --commands FILE or APDUs (see ccm build --help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Scratch scratch;
    const ToolRun run = runProgram([&] {
      std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec \"$@\"",
                                       scratch.path().string(), CCM_PATH};
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    }());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace trel::tool

namespace trel::tool {
namespace {

// The exit code is left to the caller's other checks; output that is not JSON makes parse throw,
// which fails the test.
nlohmann::json inspectProblems(const std::string& package) {
  const ToolRun run = ccm({"inspect", "--json", package});
  return nlohmann::json::parse(run.out)["problems"];
}

TEST(CcmInspectChecks, AMalformedCommandIsAWarningOnItsBytes) {
  Scratch scratch;
  const std::string out = (scratch / "p.bin").string();
  // 1F | 37 0D | 3F50 0A | 3F31 00 | 3F36 04 | 01 02 80 E6 | 38 01 5A: the APDU at 14 and 15.
  ASSERT_EQ(ccm({"build", "-o", out, "--allow-malformed", "--signature", "5A", "80E6"}).status, 0);
  const nlohmann::json problems = inspectProblems(out);
  ASSERT_EQ(problems.size(), 1u) << problems.dump(2);
  EXPECT_EQ(problems[0]["severity"], "warning");
  EXPECT_EQ(problems[0]["kind"], "apdu");
  EXPECT_EQ(problems[0]["offset"], 14);
  EXPECT_EQ(problems[0]["length"], 2);
  EXPECT_EQ(problems[0]["message"],
            "command 0 at offset 12: an APDU has at least the four header bytes CLA INS P1 P2; "
            "this one has 2 bytes");
  // 00 and one byte after the header: the two bytes at 18 and 19 (the APDU from 14).
  ASSERT_EQ(
      ccm({"build", "-o", out, "--allow-malformed", "--signature", "5A", "00B000000001"}).status,
      0);
  const nlohmann::json extended = inspectProblems(out);
  ASSERT_EQ(extended.size(), 1u) << extended.dump(2);
  EXPECT_EQ(extended[0]["severity"], "warning");
  EXPECT_EQ(extended[0]["offset"], 18);
  EXPECT_EQ(extended[0]["length"], 2);
  // Lc 21 with 2 bytes of data, then a good command: 3F36 10 | 01 07 80 E6 0C 00 21 AA BB at 12 |
  // 01 05 80 CA 9F 7F 00 at 21. The APDU's Lc would run past the stream's end (28), so no
  // declared length is off and the next command is read in step: one warning, on Lc and the two
  // bytes after it (18 to 21), and nothing follows from it.
  ASSERT_EQ(ccm({"build", "-o", out, "--allow-malformed", "--signature", "5A", "80E60C0021AABB",
                 "80CA9F7F00"})
                .status,
            0);
  const nlohmann::json shortData = inspectProblems(out);
  ASSERT_EQ(shortData.size(), 1u) << shortData.dump(2);
  EXPECT_EQ(shortData[0]["severity"], "warning");
  EXPECT_EQ(shortData[0]["kind"], "apdu");
  EXPECT_EQ(shortData[0]["offset"], 18);
  EXPECT_EQ(shortData[0]["length"], 3);
  EXPECT_EQ(shortData[0]["cause"], nullptr);
  EXPECT_EQ(shortData[0]["message"],
            "command 0 at offset 12: Lc declares 33 bytes of data (byte 21); 2 bytes follow");
}

TEST(CcmInspectChecks, GlobalPlatformsOrderOfALoadIsAWarning) {
  Scratch scratch;
  const std::string file = (scratch / "load.txt").string();
  const std::string out = (scratch / "p.bin").string();
  // Block 1 is missing: the second LOAD is block 2.
  writeFile(file, std::string("80E602000C07A00000015153500000000000\n"
                              "80E8000008C40A01020304 0506\n"
                              "80E8800204 0D0E0F10\n"));
  // C4 0A announces ten bytes, and the two blocks carry 6 + 4 of them, so the block number is the
  // only thing out of order.
  ASSERT_EQ(ccm({"build", "-o", out, "--signature", "5A", "--commands", file}).status, 0);
  const nlohmann::json problems = inspectProblems(out);
  ASSERT_EQ(problems.size(), 1u) << problems.dump(2);
  EXPECT_EQ(problems[0]["severity"], "warning");
  EXPECT_EQ(problems[0]["kind"], "globalplatform");
  // find gives the place where the text begins, so this asks for a prefix of exactly that length.
  // The 47 adds up from the commands before it, each with two bytes of tag and length: 12 + (2 +
  // 18) + (2 + 13).
  EXPECT_EQ(problems[0]["message"].get<std::string>().find("LOAD block 2 where block 1 comes next"),
            std::string("command 2 at offset 47: ").size())
      << problems[0]["message"];
  const ToolRun text = ccm({"inspect", out});
  EXPECT_NE(text.out.find("INSTALL [for load], proprietary class"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("LOAD block 2 (last), proprietary class"), std::string::npos);
}

}  // namespace
}  // namespace trel::tool

namespace trel::tool {
namespace {

TEST(CcmWords, CountsAgreeWithTheirNouns) {
  Scratch scratch;
  const std::string out = (scratch / "p.bin").string();
  const ToolRun built = ccm({"build", "-o", out, "--signature", "5A", "--allow",
                             hex(testing::sequence(42, 0x40)), "80CA9F7F00"});
  ASSERT_EQ(built.status, 0) << built.err;
  // 1F | 37 44 | 3F50 41 | 3F31 00 | 3F36 07 | 01 05 80CA9F7F00 (12 to 18) | 3F40 31 and 49
  // bytes (19 to 70) | 38 01 5A (71 to 73).
  EXPECT_EQ(built.out.substr(built.out.find(": ")), ": 74 bytes, 1 command, 1 allowed CPLC\n");
  // The CPLC given here is the one allowed above, so the line about the access list has a match to
  // report.
  const ToolRun text = ccm({"inspect", out, "--cplc", hex(testing::sequence(42, 0x40))});
  for (const char* words : {"\nsignature: 38 at offset 71, 1 byte: 5A\n",
                            ", 49 bytes, 1 entry; the given CPLC matches entry 0\n",
                            "\ncommands: 1 in the scripts value at offset 12 (7 bytes)\n",
                            "; the device gets 1 command\n"}) {
    EXPECT_NE(text.out.find(words), std::string::npos) << words << " in\n" << text.out;
  }
  // A value of one byte where the library takes no number of it: a one-byte scenario is one.
  const Bytes cut = {0x1F, 0x37, 0x01, 0x3F};
  // The outer length says 1 and the only byte of the value is 3F, half of a tag such as 3F50. The
  // package is refused, and the text about it must not say "1 bytes".
  writeFile(scratch / "cut.bin", cut);
  const ToolRun refused = ccm({"inspect", (scratch / "cut.bin").string()});
  EXPECT_EQ(refused.out.find("1 bytes"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("package " + (scratch / "cut.bin").string() + ": 4 bytes"),
            std::string::npos);
}

}  // namespace
}  // namespace trel::tool
