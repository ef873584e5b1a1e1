// The captures of tests/captures (each in the layout of a real tool's output, README.md there says
// which) through the tool as a user runs it: build --commands, cplc and explain --log. The
// expected commands, CPLCs, counts and calls are read off the files by hand.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ccm_tool/ccm_runner.h"

namespace trel::tool {
namespace {

const std::string kCaptures = CAPTURES_DIR;

std::string capture(const std::string& name) { return kCaptures + "/" + name; }

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The CPLC of the captures of real tools (serial number 12ABCDEF), and of the development card.
const char kCaptureCplc[] =
    "4790D081479182523180912312ABCDEF0123456791240123912545670000000000000000000000000000";
const char kCardCplc[] =
    "4790516747919352811010740A1B2C3D0042481210890005112033441203112233445566FFFFFFFFFFFF";

struct BuildCase {
  const char* file;
  std::string summary;            // build's first line on stderr
  std::vector<std::string> said;  // further lines it must say
  std::vector<std::string> commands;  // the package's commands, as the library gives them back
};

TEST(Captures, BuildTakesTheCommandsOfEachCaptureAndSkipsTheRest) {
  const std::string isd = "00A4040008A000000151000000";
  const BuildCase cases[] = {
      {"gp-list-verbose.txt",
       "a gp -d trace: 5 commands, 5 responses; 22 other lines skipped; reader Gemalto PC Twin "
       "Reader (2B0C8F34) 00 00, T=1, ATR 3BF91300008131FE454A434F503234325233A2",
       {},
       {"00A4040000", "80500000085B3E91A7C2D40F6800", "8482010010A4C3B2E1F0918273D2E3F4A5B6C7D8E9",
        "84F280000A4F00E1D2C3B4A596877800", "84F240020A4F0011223344556677AA00"}},
      {"gp-failed-auth.txt",
       "a gp -d trace: 2 commands, 2 responses; 25 other lines skipped; reader OMNIKEY CardMan "
       "3121 00 00, T=0, ATR 3B6D000080318065B0840100C883009000",
       {},
       {"00A4040000", "80500000087C21D09E3B5A4F8600"}},
      {"scriptor-script-crlf.txt",
       "a scriptor script: 3 commands; 1 other line skipped",
       {":3: reset skipped: a package holds commands only",
        ":8: scriptor stops reading here (the line says \"exit\"); the lines after it are not "
        "sent"},
       {isd, "80E602001508A00000015153504108A00000015100000000000000", "80F28000024F0000"}},
      {"scriptor-session.txt",
       "a scriptor session log: 5 commands, 5 responses; 10 other lines skipped; reader Gemalto "
       "PC Twin Reader 00 00, T=1, ATR 3BF91300008131FE454A434F503234325233A2",
       {":5: reset skipped: a package holds commands only"},
       {isd, "00C0000012", "80CA9F7F00", "00C000002D", "80CA006600"}},
      {"gpshell-script.txt",
       "a GPShell script: 5 commands; 8 other lines skipped; reader Gemalto PC Twin Reader 00 00",
       {":9: send_apdu -sc 1: the script sends this APDU in a secure channel; the package carries "
        "it in the clear, without the channel's MAC or encryption",
        ":10: the script sends this APDU with a secure channel open (open_sc, line 8); the "
        "package carries it without one: the card sees no channel"},
       {"00A4040008A00000015100000000", "80CA9F7F00", "80F0400709A00000015153504101",
        "80F24000024F0000", "00A4040007A0000001515350"}},
      {"gpshell-run.txt",
       "a GPShell run: 2 commands, 2 responses; 13 other lines skipped",
       {},
       {"00A4040008A00000015100000000", "80CA9F7F00"}},
      {"jcshell-session.txt",
       "a JCShell session: 2 commands, 3 responses; 15 other lines skipped; reader SCM "
       "Microsystems Inc. SCR 3310 [CCID Interface] 00 00, ATR "
       "3BF91300008131FE454A434F503234325233A2",
       {":3: /card skipped: it resets the card and selects the card manager by itself; the "
        "package holds only the commands of /send and /select lines"},
       {"80CA9F7F00", "00A4040007A000000151535000"}},
      {"jcshell-script.jcsh",
       "a JCShell script: 4 commands; 3 other lines skipped; reader Gemalto PC Twin Reader 00 00",
       {":5: /send takes 80CA9F7F00 as the APDU and \"9F7F*9000\" as the answer it expects; "
        "quote the APDU to send it whole"},
       {isd, "80CA9F7F00", "00A4040007A000000151535000", "80F24000024F0000"}},
      {"send-scriptor.txt",
       "a scriptor session log: 4 commands, 8 responses; 3 other lines skipped; reader Virtual "
       "PCD 00 00, T=1, ATR 3B8480015452454C0A",
       {": 4 APDUs that ccm send added (GET DATA for the CPLC, GET RESPONSE, repeats with Le) "
        "are not the package's: left out"},
       {isd, "80E60C002107A000000151535008A00000015153504109A00000015153504101010002C9000000",
        "80F0400709A00000015153504101", "80F24000024F0000"}},
      {"send-gp.txt",
       "a gp -d trace: 4 commands, 8 responses; 4 other lines skipped; reader Virtual PCD 00 00, "
       "T=1, ATR 3B8480015452454C0A",
       {": 4 APDUs that ccm send added (GET DATA for the CPLC, GET RESPONSE, repeats with Le) "
        "are not the package's: left out"},
       {isd, "80E60C002107A000000151535008A00000015153504109A00000015153504101010002C9000000",
        "80F0400709A00000015153504101", "80F24000024F0000"}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch scratch;
    const std::string out = (scratch / "p.bin").string();
    const std::string path = capture(c.file);
    const ToolRun build = ccm({"build", "-o", out, "--commands", path});
    ASSERT_EQ(build.status, 0) << build.err;
    const std::vector<std::string> lines = build.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ccm: " + path + ": " + c.summary);
    for (const std::string& said : c.said) {
      EXPECT_TRUE(hasLine(lines, "ccm: " + path + said)) << said << "\n" << build.err;
    }
    const ToolRun decode = ccm({"decode", "-q", out});
    ASSERT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(decode.outLines(), c.commands);
  }
}

TEST(Captures, VerboseListsTheSkippedLinesWithTheirNumbers) {
  Scratch scratch;
  const std::string path = capture("gp-failed-auth.txt");
  const ToolRun run =
      ccm({"build", "-o", (scratch / "p.bin").string(), "--verbose", "--commands", path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.errLines();
  EXPECT_TRUE(hasLine(lines, "ccm: " + path + ":1: skipped: GlobalPlatformPro 19.01.22-0-gf94d7f5"));
  EXPECT_TRUE(hasLine(lines, "ccm: " + path +
                                 ":17: skipped: ENC: Ver:0 ID:0 Type:DES3 Len:16 "
                                 "Value:404142434445464748494A4B4C4D4E4F KCV: 8BAF47"));
  // A tab is shown escaped.
  EXPECT_TRUE(hasLine(lines, "ccm: " + path +
                                 ":30: skipped: \\tat "
                                 "pro.javacard.gp.GlobalPlatform.openSecureChannel(GlobalPlatform."
                                 "java:631)"))
      << run.err;
}

struct CplcCase {
  const char* file;
  int status;
  std::string hex;    // the CPLC taken, or "" for none
  std::string error;  // the one line on stderr without a CPLC
};

TEST(Captures, CplcComesFromTheLastAnswerToGetDataWith9000AndNoOtherAnswer) {
  const CplcCase cases[] = {
      {"gp-cplc-retry.txt", 0, kCaptureCplc, ""},
      {"scriptor-session.txt", 0, kCaptureCplc, ""},
      {"gpshell-run.txt", 0, kCaptureCplc, ""},
      {"jcshell-session.txt", 0, kCaptureCplc, ""},
      {"send-scriptor.txt", 0, kCardCplc, ""},
      {"send-gp.txt", 0, kCardCplc, ""},
      {"scriptor-select-only.txt", 2, "",
       "no answer to GET DATA 9F7F with 9000 in FILE; it holds no GET DATA 9F7F (80CA9F7F00 or "
       "00CA9F7F00)"},
      {"gp-list-verbose.txt", 2, "",
       "no answer to GET DATA 9F7F with 9000 in FILE; it holds no GET DATA 9F7F (80CA9F7F00 or "
       "00CA9F7F00)"},
  };
  for (const CplcCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = capture(c.file);
    const ToolRun run = ccm({"cplc", "--json", path});
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.hex.empty()) {
      std::string error = c.error;
      error.replace(error.find("FILE"), 4, path);
      EXPECT_EQ(run.err, "ccm: " + error + "\n");
      EXPECT_EQ(run.out, "");
    } else {
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(nlohmann::json::parse(run.out)["hex"], c.hex);
    }
  }
  // The same capture on standard input.
  const ToolRun piped =
      runProgram({"sh", "-c", "'" + kCcm + "' cplc --json - < '" + capture("gp-cplc-retry.txt") + "'"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(nlohmann::json::parse(piped.out)["hex"], kCaptureCplc);
}

struct ExplainCase {
  const char* file;
  std::string summary;                // the last line on stderr
  std::vector<std::string> headers;   // each call's first line, in the order printed
  std::vector<std::string> endCodes;  // each call's end code line
  std::string warning;                // a line on stderr before the summary, or ""
};

TEST(Captures, ExplainReadsEveryLogcatFormAndModifier) {
  const std::string ok = "  end code 0 (accepted): accepted: the command list is the call's result";
  const std::string denied =
      "  end code -119 (accessDenied): device access control refused: no CPLC is known, or the "
      "device's CPLC is not on the list (or the list is malformed)";
  const std::string version =
      "  end code -118 (wrongVersion): the version byte is not 1F (LCCM v3.1)";
  const ExplainCase cases[] = {
      {"logcat-threadtime-uid.txt",
       "logcat threadtime (uid); 2 calls of the library, 9 other lines skipped",
       {"03-14 09:41:07.126 call 1, log line 5, process 8811, thread 8839",
        "03-14 09:41:07.150 call 2, log line 23, process 8811, thread 8840"},
       {ok, denied},
       ""},
      {"logcat-time-interleaved.txt",
       "logcat time; 2 calls of the library, 5 other lines skipped",
       {"03-14 09:41:07.118 call 1, log line 5, process 8811 (another call of the process "
        "overlapped it: lines of the two may be mixed)",
        "03-14 09:41:07.116 call 2, log line 4, process 8811 (another call of the process "
        "overlapped it: lines of the two may be mixed)"},
       {version, ok},
       ":5: warning: a call of process 8811 starts while the call from log line 4 is under way; "
       "the time form names no thread, so the lines of the two cannot be told apart (adb logcat "
       "-v threadtime names each line's thread)"},
      {"logcat-long-color-usec.txt",
       "logcat long (usec, color); 1 call of the library, 11 other lines skipped",
       {"03-14 09:41:07.114575 call 1, log line 6, process 8811, thread 8839"},
       {denied},
       ""},
      {"logcat-brief.txt",
       "logcat brief; 2 calls of the library, 4 other lines skipped",
       {"call 1, log line 2, process 8811", "call 2, log line 13, process 8811"},
       {version, ok},
       ""},
      {"logcat-process.txt",
       "logcat process; 1 call of the library, 4 other lines skipped",
       {"call 1, log line 4, process 8811"},
       {denied},
       ""},
      {"logcat-thread.txt",
       "logcat thread; 1 call of the library, 4 other lines skipped",
       {"call 1, log line 4, process 8811, thread 8839"},
       {version},
       ""},
      {"logcat-tag.txt",
       "logcat tag; 1 call of the library, 3 other lines skipped",
       {"call 1, log line 4"},
       {version},
       ""},
      {"logcat-threadtime-year-zone-nsec.txt",
       "logcat threadtime (nsec, year, zone); 1 call of the library, 2 other lines skipped",
       {"2024-03-14 09:41:07.116189417 +0100 call 1, log line 3, process 8811, thread 8839"},
       {ok},
       ""},
      {"logcat-threadtime-epoch.txt",
       "logcat threadtime (epoch or monotonic); 1 call of the library, 3 other lines skipped",
       {"1710409267.116 call 1, log line 3, process 8811, thread 8839"},
       {denied},
       ""},
      {"logcat-time-monotonic-uid.txt",
       "logcat time (uid, epoch or monotonic); 1 call of the library, 3 other lines skipped",
       {"11190.116 call 1, log line 3, process 8811"},
       {version},
       ""},
  };
  for (const ExplainCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = capture(c.file);
    const ToolRun run = ccm({"explain", "--log", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> err = run.errLines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "ccm: " + path + ": " + c.summary);
    if (!c.warning.empty()) {
      ASSERT_EQ(err.size(), 2u) << run.err;
      EXPECT_EQ(err.front(), "ccm: " + path + c.warning);
    } else {
      EXPECT_EQ(err.size(), 1u) << run.err;
    }
    std::vector<std::string> headers;
    std::vector<std::string> codes;
    for (const std::string& line : run.outLines()) {
      if (line.find(" call ") != std::string::npos && line[0] != ' ') headers.push_back(line);
      if (line.rfind("call ", 0) == 0) headers.push_back(line);
      if (line.rfind("  end code ", 0) == 0) codes.push_back(line);
    }
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(codes, c.endCodes);
  }
  const std::string raw = capture("logcat-raw.txt");
  const ToolRun run = ccm({"explain", "--log", raw});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ccm: " + raw +
                         ": no line in a logcat form I know (brief, process, tag, thread, time, "
                         "threadtime or long); the first line: \"JNI, LCCM start\"\n");
}

}  // namespace
}  // namespace trel::tool

namespace trel::tool {
namespace {

// `adb logcat | ccm explain --log - --follow`: each call's explanation comes out as soon as its
// end line is in, while the log goes on.
TEST(ExplainFollow, EachCallIsWrittenOutAsItsEndLineArrives) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv = {kCcm, "explain", "--log", "-", "--follow"};
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  const std::string call =
      "12-25 04:33:00.100  1234  1250 I TRELAgent_JNI: JNI, LCCM start\n"
      "12-25 04:33:00.102  1234  1250 E TRELAgent_JNI: Wrong CCM version\n"
      "12-25 04:33:00.106  1234  1250 I TRELAgent_JNI: JNI, LCCM end: -118\n";
  ASSERT_EQ(::write(in[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  // The explanation arrives with the log still open (a poll with a deadline, not a fixed wait).
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find("    3: I JNI, LCCM end: -118\n      the call ended with -118\n") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(seen.rfind("12-25 04:33:00.100 call 1, log line 1, process 1234, thread 1250\n", 0), 0u)
      << seen;
  EXPECT_NE(seen.find("the call ended with -118"), std::string::npos) << seen;
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace trel::tool
