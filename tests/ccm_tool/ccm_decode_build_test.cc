// ccm decode and ccm build, driven through the real executable: command texts on stdout, the
// library's own lines on stderr, exit statuses, the round trip of built packages.
#include <gtest/gtest.h>

#include <random>

#include "ccm_tool/ccm_runner.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using testing::accessControl;
using testing::Body;
using testing::command;
using testing::CommandLength;
using testing::commandStream;
using testing::encodePackage;

// The CPLC that the tests put on access lists. It counts up from 0x40 over 42 bytes, the exact
// size the tool takes for a CPLC. kOtherDevice starts at 0x80 instead and is the device that must
// be turned away, so the two values have to stay different.
const Bytes kDevice = testing::sequence(42, 0x40);
const Bytes kOtherDevice = testing::sequence(42, 0x80);

// Two well-formed APDUs of 4 and 5 bytes. Encoded, each gains a tag byte 01 and one length byte,
// so the stream is 6 + 7 = 13 bytes (0x0D). The overflow figures in refusals() depend on that
// size, so changing a command here changes expected text there.
Bytes twoCommands() {
  return commandStream({{0x00, 0xA4, 0x04, 0x00}, {0x80, 0xCA, 0x9F, 0x7F, 0x00}});
}

// ---- decode --------------------------------------------------------------------------------

TEST(CcmDecode, PrintsTheCommandsAndTheLibrarysLinesInLogcatForm) {
  Scratch scratch;
  writeFile(scratch / "p.bin", encodePackage(Body().withScripts(twoCommands())));
  // Without -q the informational lines stay in, so stderr can be compared as a whole. The two
  // WRONG TAG errors belong to a successful call: the reader looks for the optional 3F40 and 3F51
  // after the scripts and finds 38 01, the signature's tag and length, in their place.
  const ToolRun run = ccm({"decode", (scratch / "p.bin").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "00A40400\n80CA9F7F00\n");
  // The whole call as the phone logs it: no access control, no scenario, signature 38 01 5A.
  EXPECT_EQ(run.err,
            "I/TRELAgent_JNI: JNI, LCCM start\n"
            "I/TRELAgent_JNI: ***** Start\n"
            "I/TRELAgent_JNI: _handleCCM clear buffer\n"
            "I/TRELAgent_JNI: Parsing start 31\n"
            "I/TRELAgent_JNI: LCCM v3.1 Parsing Start\n"
            "E/TRELAgent_JNI: ERROR : WRONG TAG 3F40 : 3801\n"
            "E/TRELAgent_JNI: It's ok TAG[3F40] is optional tag\n"
            "E/TRELAgent_JNI: ERROR : WRONG TAG 3F51 : 3801\n"
            "E/TRELAgent_JNI: It's ok TAG[3F51] is optional tag\n"
            "I/TRELAgent_JNI: Parsing was ok\n"
            "I/TRELAgent_JNI: handleCCMDataPart1 generating scripts\n"
            "I/TRELAgent_JNI: handleCCMDataPart1 [success]\n"
            "I/TRELAgent_JNI: _handleCCM SWP\n"
            "I/TRELAgent_JNI: LCCM SWP\n"
            "I/TRELAgent_JNI: JNI, LCCM end: 0\n");
}

// Same package as the test above, so the difference between the two expected texts is exactly what
// -q removes: the I/ lines go, the E/ lines stay in their order, and stdout does not change.
TEST(CcmDecode, QuietKeepsOnlyTheErrorLines) {
  Scratch scratch;
  writeFile(scratch / "p.bin", encodePackage(Body().withScripts(twoCommands())));
  const ToolRun run = ccm({"decode", "-q", (scratch / "p.bin").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "00A40400\n80CA9F7F00\n");
  EXPECT_EQ(run.err,
            "E/TRELAgent_JNI: ERROR : WRONG TAG 3F40 : 3801\n"
            "E/TRELAgent_JNI: It's ok TAG[3F40] is optional tag\n"
            "E/TRELAgent_JNI: ERROR : WRONG TAG 3F51 : 3801\n"
            "E/TRELAgent_JNI: It's ok TAG[3F51] is optional tag\n");
}

// A default Body carries an empty scripts element. The call still succeeds, but the library
// reports the zero length on an error line, which therefore survives -q. Exit status 0 with no
// output is thus a valid result and not a sign of refusal.
TEST(CcmDecode, EmptyScriptsAreAcceptedWithNoCommand) {
  Scratch scratch;
  writeFile(scratch / "p.bin", encodePackage(Body()));
  const ToolRun run = ccm({"decode", "-q", (scratch / "p.bin").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("E/TRELAgent_JNI: LCCM returned empty or too big : 0\n"),
            std::string::npos);
}

// An empty command keeps its place as an empty line. Three commands of 1, 0 and 2 bytes give three
// lines, so line numbers on stdout still match command positions; skipping the empty one would
// shift everything after it.
TEST(CcmDecode, EmptyCommandsInTheMiddleAreEmptyLines) {
  Scratch scratch;
  writeFile(scratch / "p.bin",
            encodePackage(Body().withScripts(commandStream({{0xAA}, {}, {0xBB, 0xCC}}))));
  const ToolRun run = ccm({"decode", "-q", (scratch / "p.bin").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "AA\n\nBBCC\n");
}

// One package that decode must refuse, with what the user should then see. extra is appended after
// the package path, and line is given without its newline because the test adds it.
struct Refusal {
  const char* name;
  Bytes package;
  std::vector<std::string> extra;  // e.g. a CPLC
  int endCode;
  const char* line;  // the library's line that gives the reason
};

// Builds the table of refusals. Most rows take the same accepted package and spoil one thing, so
// the end code can be put down to that change. Limits are tested one step outside: 65 signature
// bytes against 64, 506 command bytes against 505, and 1001 commands against 1000.
std::vector<Refusal> refusals() {
  // Rows derive their packages from this constant Body, so the with... calls cannot alter it and
  // rows do not affect each other. In the last row the declared 200 needs the length form 81 C8,
  // one byte more than 0D, making the package 29 bytes; without the version byte that leaves the
  // 28 in the expected line.
  const Body plain = Body().withScripts(twoCommands());
  std::vector<Bytes> thousandAndOne(1001, Bytes{0x00, 0xB0, 0x00, 0x00});
  return {
      {"wrong version", encodePackage(plain, 0x1E), {}, -118, "E/TRELAgent_JNI: Wrong CCM version"},
      {"version byte alone", {0x1F}, {}, -116, "E/TRELAgent_JNI: Invalid input parameters"},
      {"empty signature",
       encodePackage(plain.withSignature({})),
       {},
       -101,
       "E/TRELAgent_JNI: card metadata parsing failed 0, 0"},
      {"signature of 65 bytes",
       encodePackage(plain.withSignature(testing::repeat(65, 0x11))),
       {},
       -101,
       "E/TRELAgent_JNI: signatureTLV overflow"},
      {"access list and no CPLC",
       encodePackage(plain.withAccess(accessControl({kDevice}))),
       {},
       -119,
       "E/TRELAgent_JNI: CPLC Error"},
      {"CPLC not on the list",
       encodePackage(plain.withAccess(accessControl({kDevice}))),
       {"--cplc", hex(kOtherDevice)},
       -119,
       "E/TRELAgent_JNI: access denied"},
      {"command of 506 bytes",
       encodePackage(Body().withScripts(commandStream({testing::repeat(506, 0x22)}))),
       {},
       -25,
       "E/TRELAgent_JNI: LCCM command too long : index 0, length 506"},
      {"1001 commands",
       encodePackage(Body().withScripts(commandStream(thousandAndOne))),
       {},
       -25,
       "E/TRELAgent_JNI: LCCM too many commands : 1001"},
      {"scripts longer than the body",
       encodePackage(plain.withDeclaredScriptsLength(200)),
       {},
       -117,
       "E/TRELAgent_JNI: handleCCMData() data overflow 200, 28"},
  };
}

TEST(CcmDecode, RefusalsExitOneWithTheEndCodeAndTheLibrarysReason) {
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.name);
    Scratch scratch;
    writeFile(scratch / "p.bin", refusal.package);
    // The extra arguments come after the package path, so the CPLC row also checks that an option
    // is accepted behind the positional argument.
    std::vector<std::string> args = {"decode", "-q", (scratch / "p.bin").string()};
    args.insert(args.end(), refusal.extra.begin(), refusal.extra.end());
    const ToolRun run = ccm(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The newline is part of the search, so a library line that merely begins with the expected
    // text does not pass. For example, "length 506" must be the end of its line.
    EXPECT_NE(run.err.find(std::string(refusal.line) + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("I/TRELAgent_JNI"), std::string::npos) << "-q shows only errors";
    const std::vector<std::string> lines = run.errLines();
    // back() on an empty vector is undefined behaviour, so the test has to stop here if stderr
    // held nothing.
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // prefix check. The end code is pinned, including the comma after it, so -11 could not pass
    // for -119; the wording that follows is left free.
    EXPECT_EQ(
        lines.back().rfind("ccm: refused: end code " + std::to_string(refusal.endCode) + ", ", 0),
        0u)
        << lines.back();
  }
}

TEST(CcmDecode, TakesTheCplcAsPastedAndSaysWhichFormItTook) {
  Scratch scratch;
  writeFile(scratch / "p.bin",
            encodePackage(Body().withScripts(twoCommands()).withAccess(accessControl({kDevice}))));
  std::string spaced;  // "9f:7f:2a:40:41..." lower case with colons
  // Writes the full card response of 3 + 42 + 2 = 47 bytes as colon-separated lower-case pairs.
  // The header 9F 7F 2A ends in the length 0x2A = 42, and 90 00 is the status word. The tool has
  // to strip both ends to get back kDevice.
  for (const uint8_t b : testing::cat({{0x9F, 0x7F, 0x2A}, kDevice, {0x90, 0x00}})) {
    static constexpr char kDigits[] = "0123456789abcdef";
    spaced += std::string(spaced.empty() ? "" : ":") + kDigits[b >> 4] + kDigits[b & 0x0F];
  }
  struct Form {
    std::string text;
    std::string said;
  };
  // Three spellings of the same CPLC: the bare 42 bytes, the whole 47-byte response, and 45 bytes
  // with the status word missing. The last also mixes 0x-prefixed bytes with an unprefixed run of
  // digits. All must open the package, because its access list holds kDevice.
  const Form forms[] = {
      {hex(kDevice), "ccm: CPLC: the 42 CPLC bytes as given"},
      {spaced, "ccm: CPLC: the 42 bytes of a GET DATA response (9F7F 2A ... 9000)"},
      {"0x9F 0x7F 0x2A " + hex(kDevice),
       "ccm: CPLC: the 42 bytes of a GET DATA response without its status word (9F7F 2A ...)"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.text);
    const ToolRun run = ccm({"decode", (scratch / "p.bin").string(), "--cplc", form.text});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "00A40400\n80CA9F7F00\n");
    // The tool's own note about the CPLC must come before the library's log lines, so it is
    // expected as the first line of stderr. This run leaves out -q, so those library lines are
    // there to follow it.
    EXPECT_EQ(run.errLines().front(), form.said);
  }
  writeFile(scratch / "device.cplc", "# the device\n" + spaced + "\n");
  // The file form must accept a comment line and the same pasted text as --cplc. Acceptance is
  // shown by the commands coming out, since the package would be refused without a listed CPLC.
  const ToolRun fromFile = ccm({"decode", "-q", (scratch / "p.bin").string(), "--cplc-file",
                                (scratch / "device.cplc").string()});
  EXPECT_EQ(fromFile.status, 0);
  EXPECT_EQ(fromFile.out, "00A40400\n80CA9F7F00\n");
}

TEST(CcmDecode, ReadsAPackageGivenAsHexText) {
  Scratch scratch;
  const Bytes package = encodePackage(Body().withScripts(twoCommands()));
  std::string text = "# a package\n";
  // Breaks the line after every eighth byte and puts a space after the others. The 28 bytes give
  // three full lines and a last one of four bytes that ends in a space with no newline, so the
  // reader must cope with both endings.
  for (size_t i = 0; i < package.size(); ++i) {
    text += hex({package[i]}) + (i % 8 == 7 ? "\n" : " ");
  }
  writeFile(scratch / "p.hex", text);
  const ToolRun run = ccm({"decode", "-q", "--hex", (scratch / "p.hex").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "00A40400\n80CA9F7F00\n");
}

// ---- build ---------------------------------------------------------------------------------

TEST(CcmBuild, WritesThePackageByteForByte) {
  Scratch scratch;
  const std::string out = (scratch / "p.bin").string();
  const ToolRun run =
      ccm({"build", "--out", out, "--signature", "5A", "00A40400", "80 CA 9F 7F 00"});
  ASSERT_EQ(run.status, 0) << run.err;
  // 1F | 37 16 | 3F50 13 | 3F31 00 | 3F36 0D | 01 04 00A40400 | 01 05 80CA9F7F00 | 38 01 5A
  EXPECT_EQ(hex(readBytes(out)),
            "1F"
            "3716"
            "3F5013"
            "3F3100"
            "3F360D"
            "010400A40400"
            "010580CA9F7F00"
            "38015A");
  // The size is the sum of the parts: 1 version byte, 2 for the 37 header, its 22-byte value and 3
  // for the signature element make 28. The second APDU was given with spaces inside one argument
  // and still counts as one command.
  EXPECT_EQ(run.out, out + ": 28 bytes, 2 commands, 0 allowed CPLCs\n");
}

TEST(CcmBuild, WritesTheAccessListAndTheScenario) {
  Scratch scratch;
  const std::string out = (scratch / "p.bin").string();
  const ToolRun run = ccm({"build", "--out", out, "--signature", "5A", "--scenario", "15",
                           "--allow", hex(kDevice), "00A40400"});
  ASSERT_EQ(run.status, 0) << run.err;
  // 3F40 31: 00 00, count 01, then 00 00 00 2A and the 42 bytes; 3F51 01 0F.
  const std::string access =
      "3F4031"
      "000001"
      "0000002A" +
      hex(kDevice);
  // 3F50 value: 3F3100 (3) + 3F3606010400A40400 (9) + access (52) + 3F51010F (4) = 68 = 0x44;
  // 37 value: 3F50 44 and 68 bytes = 71 = 0x47.
  EXPECT_EQ(hex(readBytes(out)),
            "1F"
            "3747"
            "3F5044"
            "3F3100"
            "3F3606010400A40400" +
                access +
                "3F51010F"
                "38015A");
  // The scenario of a second number, as the library reads 1 to 4 bytes.
  const ToolRun wide = ccm({"build", "--out", out, "--scenario", "258", "00A40400"});
  // 258 is 0x0102, so the element takes two value bytes: 3F51 02 0102. An unfamiliar scenario
  // draws a warning on stderr but does not fail the build, and the new package replaces the one
  // written earlier to the same path.
  ASSERT_EQ(wide.status, 0);
  EXPECT_NE(hex(readBytes(out)).find("3F51020102"), std::string::npos);
  EXPECT_NE(wide.err.find("scenario 258 is none of 1, 3 and 15"), std::string::npos);
}

// Each command's length field, as the format writes it, right before the value.
TEST(CcmBuild, WritesEveryLengthFormAsAsked) {
  struct Case {
    size_t length;
    const char* form;
    const char* header;  // tag 01 and the length field
  };
  // Expected headers for both sides of each change of form. Minimal goes from 7F to 81 80 at 128
  // and from 81 FF to 82 01 00 at 256. The numbered forms pad with zeros, so 5 becomes 83 00 00
  // 05. The self form writes the length itself and then 00, so 132 becomes 84 00.
  const Case cases[] = {
      {127, "minimal", "017F"},     {128, "minimal", "018180"},   {255, "minimal", "0181FF"},
      {256, "minimal", "01820100"}, {505, "minimal", "018201F9"}, {5, "short", "0105"},
      {5, "81", "018105"},          {5, "82", "01820005"},        {5, "83", "0183000005"},
      {300, "83", "018300012C"},    {128, "self", "018000"},      {132, "self", "018400"},
      {255, "self", "01FF00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " " + c.form);
    Scratch scratch;
    const Bytes value = testing::sequence(c.length, 0x31);
    const ToolRun run =
        ccm({"build", "--out", (scratch / "p.bin").string(), "--allow-malformed", "--length-form",
             c.form, hex(value)});
    ASSERT_EQ(run.status, 0) << run.err;
    // Header and value are searched as one string, so the length field must stand directly before
    // the bytes it measures. Looking for the header alone could match by chance elsewhere in the
    // package.
    EXPECT_NE(hex(readBytes(scratch / "p.bin")).find(c.header + hex(value)), std::string::npos);
  }
}

// Renders bytes as hex in one of four styles, chosen at random along with the letter case. Every
// style must parse back to the same bytes, so the caller compares against hex(value) and never
// needs to know which was picked. The generator is taken by reference, so each call moves it on.
std::string pasted(const Bytes& bytes, std::mt19937& random) {
  // The ways people paste hex: plain, spaced, colons, 0x prefixes, lower case.
  static constexpr const char* kDigits[] = {"0123456789ABCDEF", "0123456789abcdef"};
  const int style = static_cast<int>(random() % 4);
  const char* digits = kDigits[random() % 2];
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && style == 1) text += ' ';
    if (i != 0 && style == 2) text += ':';
    // In this style the prefix belongs to each byte, not to the whole text: AA BB becomes "0xAA
    // 0xBB".
    if (style == 3) text += i == 0 ? "0x" : " 0x";
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

TEST(CcmBuild, DecodeGivesBackExactlyTheCommandsOfABuiltPackage) {
  struct Form {
    const char* name;
    std::vector<size_t> lengths;  // the lengths the form can write
  };
  // Lengths 1 to 505, the range a command may have. Because the list starts at 1, its first 127
  // entries are exactly the lengths 1 to 127, which is what the iterator ranges for "short" and
  // "81" below rely on.
  std::vector<size_t> any;
  for (size_t n = 1; n <= 505; ++n) any.push_back(n);
  // The self form uses the length byte as its own marker, so 129, 130 and 131 are left out: 0x81,
  // 0x82 and 0x83 already introduce the longer forms. That leaves 128 and 132 to 255.
  std::vector<size_t> self = {128};
  for (size_t n = 132; n <= 255; ++n) self.push_back(n);
  const Form forms[] = {
      {"minimal", any},
      {"short", std::vector<size_t>(any.begin(), any.begin() + 127)},
      {"81", std::vector<size_t>(any.begin(), any.begin() + 255)},
      {"82", any},
      {"83", any},
      {"self", self},
  };
  // The lengths where the forms change are always among the commands.
  const size_t edges[] = {1, 4, 127, 128, 129, 131, 132, 255, 256, 505};
  // The fixed seed makes the engine yield the same numbers on each run, so a failing round can be
  // repeated; SCOPED_TRACE names its form and round.
  std::mt19937 random(20261224);
  for (const Form& form : forms) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(form.name) + " round " + std::to_string(round));
      std::vector<Bytes> commands;
      const size_t count = 1 + random() % 9;
      for (size_t i = 0; i < count; ++i) {
        size_t length = form.lengths[random() % form.lengths.size()];
        // The edge is used for the first command alone, so it is edges[round % 10] there. Twelve
        // rounds go through all ten edges and repeat the first two. Where the form cannot write
        // the edge, such as 505 in "short", the random length stays.
        const size_t edge = edges[(round + i) % std::size(edges)];
        if (i == 0 &&
            std::find(form.lengths.begin(), form.lengths.end(), edge) != form.lengths.end()) {
          length = edge;
        }
        Bytes value(length);
        for (uint8_t& b : value) b = static_cast<uint8_t>(random());
        commands.push_back(std::move(value));
      }
      Scratch scratch;
      std::string file = "# generated\n\n";
      std::string expected;
      for (const Bytes& value : commands) {
        // About a third of the lines get a trailing comment. Together with the comment and blank
        // line at the top, this checks that neither is taken for a command, since an extra one
        // would show up in the decoded output.
        file += pasted(value, random) + (random() % 3 == 0 ? "  # a comment\n" : "\n");
        expected += hex(value) + "\n";
      }
      writeFile(scratch / "commands.txt", file);
      const std::string out = (scratch / "p.bin").string();
      // Random bytes are seldom well-formed APDUs: the round trip is about the length forms.
      const ToolRun built = ccm({"build", "--out", out, "--allow-malformed", "--length-form",
                                 form.name, "--commands",
                                 (scratch / "commands.txt").string()});
      ASSERT_EQ(built.status, 0) << built.err;
      const ToolRun decoded = ccm({"decode", "-q", out});
      EXPECT_EQ(decoded.status, 0);
      EXPECT_EQ(decoded.out, expected);
    }
  }
}

TEST(CcmBuild, AThousandCommandsRoundTrip) {
  Scratch scratch;
  std::string file;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // The loop index fills the last two bytes, so all thousand commands differ: 999 ends in 03 E7.
    // A lost, doubled or swapped command then shows in the comparison. One thousand is the most
    // the list holds; the refusals cover 1001.
    const Bytes value = {0x80, 0xCA, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    file += hex(value) + "\n";
    expected += hex(value) + "\n";
  }
  writeFile(scratch / "commands.txt", file);
  const std::string out = (scratch / "p.bin").string();
  ASSERT_EQ(ccm({"build", "--out", out, "--commands", (scratch / "commands.txt").string()}).status,
            0);
  const ToolRun decoded = ccm({"decode", "-q", out});
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out, expected);
}

TEST(CcmBuild, BadInputExitsTwoWithOneLineAndWritesNothing) {
  std::string thousandAndOne;
  for (int i = 0; i < 1001; ++i) thousandAndOne += "00B00000\n";
  struct Case {
    const char* name;
    std::string commandsFile;       // written when not empty
    std::vector<std::string> args;  // after --out
    std::string line;               // stderr, exactly
  };
  const std::string cmds = "CMDS";  // stands for the commands file's path
  const Case cases[] = {
      {"a non-hex digit",
       "00A40400\n\n80CA 9G7F00\n",
       {"--commands", cmds},
       "ccm: CMDS:3:7: 'G' is not a hex digit"},
      {"an odd digit",
       "# x\n00A4040\n",
       {"--commands", cmds},
       "ccm: CMDS:2:7: hex digit without a partner (bytes are two digits each)"},
      {"a command of 506 bytes",
       "00A40400\n" + hex(testing::repeat(506, 0x11)) + "\n",
       {"--commands", cmds},
       "ccm: CMDS:2: the command has 506 bytes; a command has 1 to 505"},
      // The file is read no further than the command past the library's 1000.
      {"1001 commands",
       thousandAndOne,
       {"--commands", cmds},
       "ccm: CMDS:1001:1: the 1001st command; the command list holds at most 1000"},
      {"only comments", "# nothing\n\n", {"--commands", cmds}, "ccm: no commands given"},
      {"a missing commands file",
       "",
       {"--commands", "/nonexistent/cmds.txt"},
       "ccm: /nonexistent/cmds.txt: No such file or directory"},
      {"a form that cannot hold the command",
       "",
       {"--length-form", "self", "00A40400"},
       "ccm: command 1: the command has 4 bytes; the self form holds exactly 128 or 132 to 255 "
       "bytes"},
      {"an unknown form",
       "",
       {"--length-form", "84", "00A40400"},
       "ccm: --length-form: 84 is none of minimal, short, 81, 82, 83, self (see ccm build "
       "--help)"},
      {"a CPLC of 41 bytes",
       "",
       {"--allow", hex(testing::repeat(41, 1)), "00A40400"},
       "ccm: --allow: a CPLC is 42 bytes (or the 47-byte GET DATA response 9F7F2A ... 9000); got "
       "41 bytes"},
      {"a signature of 65 bytes",
       "",
       {"--signature", hex(testing::repeat(65, 1)), "00A40400"},
       "ccm: the signature has 65 bytes; the library takes 1 to 64"},
      {"a bad APDU argument",
       "",
       {"00A4", "00Z4"},
       "ccm: command 2: column 3: 'Z' is not a hex digit"},
      {"no commands at all",
       "",
       {},
       "ccm: build: give --commands FILE or APDUs (see ccm build --help)"},
      {"an empty signature (1 to 64 bytes, as its help says)",
       "",
       {"--signature", "", "00A40400"},
       "ccm: the signature has 0 bytes; the library takes 1 to 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const std::string commandsPath = (scratch / "cmds.txt").string();
    if (!c.commandsFile.empty()) writeFile(commandsPath, c.commandsFile);
    const std::string out = (scratch / "p.bin").string();
    std::vector<std::string> args = {"build", "--out", out};
    for (const std::string& arg : c.args) args.push_back(arg == cmds ? commandsPath : arg);
    const ToolRun run = ccm(args);
    EXPECT_EQ(run.status, 2);
    std::string line = c.line;
    if (const size_t at = line.find(cmds); at != std::string::npos) {
      line.replace(at, cmds.size(), commandsPath);
    }
    EXPECT_EQ(run.err, line + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
    // Nothing is left beside the output either (no temporary file).
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
      ++files;
    }
    EXPECT_EQ(files, c.commandsFile.empty() ? 0u : 1u);
  }
}

TEST(CcmBuild, AFailedBuildLeavesAnEarlierFileAsItWas) {
  Scratch scratch;
  const std::string out = (scratch / "p.bin").string();
  writeFile(out, std::string("earlier"));
  // The APDU is bad while the output path already exists. The build must find that out before it
  // touches the output, or the earlier contents would be lost to a failed run.
  EXPECT_EQ(ccm({"build", "--out", out, "00Z0"}).status, 2);
  EXPECT_EQ(readText(out), "earlier");
}

}  // namespace
}  // namespace trel::tool
