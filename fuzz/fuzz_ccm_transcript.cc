// Fuzzes the readers of other tools' transcripts (`build --commands`, `cplc FILE`): scriptor
// scripts and session logs, gp -d -v runs, GPShell scripts and runs, JCShell scripts and sessions.
//
// Input: a mode byte, then
//   mode even: a transcript written here from the input in one tool's form, as that tool prints
//     it (its commands and answers, the other lines a real run prints between them, a byte order
//     mark or not, lines ended by LF, CRLF or CR): the reader must tell the form and give back
//     exactly the commands the writer put in as the script's (with their lines), the answers, and
//     the APDUs marked as added by ccm send;
//   mode odd: any text. Whatever the reader answers is well formed (each byte with its line and
//     column, entries in the order of the text), and a reader limited to N commands, keeping only
//     commands, takes the same commands or stops at the (N+1)th with its line.
// The writer lays out each line from the tools' forms and shares no code with the reader.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "input/transcript.h"

namespace {

using trel::fuzz::Bytes;
using trel::fuzz::FuzzInput;
using Kind = ccm::TranscriptEntry::Kind;

// Each writer fills this while it writes its lines, and readWritten compares it with what the
// reader gives back. Both lists are in the order of the text, and a command carries the 1-based
// number of the line it starts on.
struct Expected {
  ccm::Dialect dialect;
  std::vector<std::pair<size_t, Bytes>> commands;  // line, bytes
  std::vector<Bytes> answers;
  // Only the number of added APDUs is kept, not their bytes; the answers to them still go into
  // answers like any other.
  size_t added = 0;
};

// The separator goes between bytes only, never at the ends: 00 A4 with " " gives "00 A4", and no
// bytes give an empty string.
std::string hex(const Bytes& bytes, const char* between) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += between;
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Adding 32 turns an ASCII capital into its small letter ('A' 65 to 'a' 97); the digits stay as
// they are.
std::string lowerHex(const Bytes& bytes) {
  std::string out = hex(bytes, "");
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
  return out;
}

// Draws a length from least to most, both included, then that many bytes. With 4 and 24, a length
// byte of 25 gives 4 + 25 % 21 = 8. The caller must keep most at or above least.
Bytes bytesOf(FuzzInput& input, size_t least, size_t most) {
  const size_t count = least + input.byte() % (most - least + 1);
  const auto taken = input.take(count);
  // When the input runs out, the rest is filled up by position (index 3 gets 3 * 37 = 0x6F), so
  // the result always has the drawn length and callers can rely on the minimum.
  Bytes bytes(taken.begin(), taken.end());
  while (bytes.size() < count) bytes.push_back(static_cast<uint8_t>(bytes.size() * 37));
  return bytes;
}

// A command: four header bytes (CLA never FF), then what the input gives.
Bytes command(FuzzInput& input) {
  Bytes apdu = bytesOf(input, 4, 24);
  // ISO 7816 rules out FF as a class byte, so it is replaced by 80; the length and the other bytes
  // stay.
  if (apdu[0] == 0xFF) apdu[0] = 0x80;
  return apdu;
}

// Up to 40 data bytes and the status 90 00, so an answer has 2 to 42 bytes. writeGpTrace relies on
// the last two being there when it splits them off.
Bytes answer(FuzzInput& input) {
  Bytes bytes = bytesOf(input, 0, 40);
  bytes.push_back(0x90);
  bytes.push_back(0x00);
  return bytes;
}

// The writer keeps the lines as they come, and knows each line's number.
class Writer {
 public:
  // The text must hold no line end of its own, or the numbers from next() would no longer match
  // the finished text.
  void line(const std::string& text) { lines_.push_back(text); }
  // The number the next call of line() will get. A writer must ask for it after any noise lines
  // and just before the line that holds the command.
  size_t next() const { return lines_.size() + 1; }
  // Every line gets the chosen ending, the last one too. The byte order mark stands before the
  // first line and shifts no line number.
  std::string text(bool bom, int ends) const {
    static constexpr const char* kEnds[] = {"\n", "\r\n", "\r"};
    std::string out = bom ? "\xEF\xBB\xBF" : "";
    for (const std::string& line : lines_) out += line + kEnds[ends % 3];
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// scriptor's answer lines: 16 bytes a line, a space after each byte but the last, " : " and text.
void scriptorAnswer(Writer& out, const Bytes& bytes) {
  std::string line = "< ";
  for (size_t i = 0; i < bytes.size(); ++i) {
    line += hex(Bytes{bytes[i]}, "");
    // Leaving before the space and the row check keeps the last row open for the closing text. So
    // 16 bytes make one line, and 20 make a row of 16 ending in a space and a row of 4 with the
    // text.
    if (i + 1 == bytes.size()) break;
    line += ' ';
    if ((i + 1) % 16 == 0) {
      out.line(line);
      line.clear();
    }
  }
  out.line(line + " : Normal processing.");
}

// A JCShell hex dump: "=> " or "<= ", 16 bytes a row, an ASCII column, the rows after the first
// indented by four spaces.
void jcShellDump(Writer& out, const char* marker, const Bytes& bytes) {
  // Without bytes the loop writes no line at all; the callers pass at least two.
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::string line = row == 0 ? marker : "    ";
    std::string ascii;
    for (size_t i = row; i < bytes.size() && i < row + 16; ++i) {
      line += hex(Bytes{bytes[i]}, "") + " ";
      ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    }
    // Pads to 54 characters so that the ASCII column starts at the same place in every row. A full
    // first row is 3 + 48 = 51 long and a full later row 4 + 48 = 52, so nothing is ever cut off.
    line.resize(3 + 16 * 3 + 3, ' ');
    out.line(line + ascii);
  }
}

// A script holds commands only, so answers stays empty and added stays 0.
Expected writeScriptorScript(FuzzInput& input, Writer& out) {
  Expected expected{ccm::Dialect::kScriptorScript, {}, {}, 0};
  const size_t count = 1 + input.byte() % 12;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t shape = input.byte();
    if (shape % 7 == 1) out.line("# a comment");
    if (shape % 7 == 2) out.line("");
    if (shape % 7 == 3) out.line("reset");
    const Bytes apdu = command(input);
    // Taken after the comment, blank or reset line, so it names the command's own line; for a
    // continued command that is the line with the backslash.
    const size_t line = out.next();
    // A command of just four bytes has nothing to put on a second line, so it is never split.
    if (shape % 5 == 4 && apdu.size() > 4) {  // continued with a backslash
      out.line(hex(Bytes(apdu.begin(), apdu.begin() + 4), " ") + " \\");
      out.line("\t" + hex(Bytes(apdu.begin() + 4, apdu.end()), " "));
    } else {
      out.line(hex(apdu, (shape & 0x20) != 0 ? " " : ""));
    }
    expected.commands.emplace_back(line, apdu);
  }
  return expected;
}

Expected writeScriptorLog(FuzzInput& input, Writer& out) {
  Expected expected{ccm::Dialect::kScriptorLog, {}, {}, 0};
  out.line("Using given card reader: Gemalto PC Twin Reader 00 00");
  out.line("Using T=1 protocol");
  // With echo, the script's line comes before the sent one and holds the same bytes. Only the "> "
  // line is expected as a command, so a reader that took both would give one too many.
  const bool echo = (input.byte() & 1) != 0;
  out.line(echo ? "Using given file: t.script" : "Reading commands from STDIN");
  const size_t count = 1 + input.byte() % 10;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t shape = input.byte();
    // The reset and its ATR look like a command and an answer but are not recorded as expected, so
    // the reader has to pass over them.
    if (shape % 6 == 1) {
      if (echo) out.line("reset");
      out.line("> RESET");
      out.line("< OK: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A ");
    }
    const Bytes apdu = command(input);
    const bool added = shape % 6 == 2;
    // This line marks the APDU that follows as added. No script line is echoed for it, since the
    // script did not hold it.
    if (added) out.line("# ccm: added: GET RESPONSE for command 0");
    if (echo && !added) out.line(hex(apdu, ""));
    const size_t line = out.next();
    out.line("> " + hex(apdu, " ") + (echo ? " " : ""));
    if (added) {
      ++expected.added;
    } else {
      expected.commands.emplace_back(line, apdu);
    }
    const Bytes bytes = answer(input);
    scriptorAnswer(out, bytes);
    expected.answers.push_back(bytes);
    if (shape % 4 == 3) out.line("# ccm: answered in 0.412 ms");
  }
  return expected;
}

Expected writeGpTrace(FuzzInput& input, Writer& out) {
  Expected expected{ccm::Dialect::kGpTrace, {}, {}, 0};
  out.line("GlobalPlatformPro 20.01.23-0-g5ad373b");
  out.line("Running on Linux 5.10.0-27-amd64 amd64, Java 11.0.22 by Debian");
  out.line("# Detected readers from JNA2PCSC");
  out.line("[*] Gemalto PC Twin Reader 00 00");
  out.line("SCardConnect(\"Gemalto PC Twin Reader 00 00\", T=*) -> T=1, 3B8F8001804F0CA000000306");
  out.line("More information about your card:");
  out.line("    http://smartcard-atr.appspot.com/parse?ATR=3B8F8001804F0CA000000306");
  out.line("");
  // Lines that may stand between exchanges. Some carry long runs of hex digits, yet none is
  // expected as a command or an answer, so any entry made from them fails the comparison.
  static constexpr const char* kNoise[] = {
      "[DEBUG] GPSession - Auto-detected ISD: A000000151000000",
      "[TRACE] GPData -      [84] A000000151000000",
      "Warning: no keys given, defaulting to 404142434445464748494A4B4C4D4E4F",
      "ENC: Ver:0 ID:0 Type:DES3 Len:16 Value:404142434445464748494A4B4C4D4E4F KCV: 8BAF47",
      "[main] WARN pro.javacard.gp.GPData - GET DATA(CPLC) not supported",
      "\tat pro.javacard.gp.GPTool.main(GPTool.java:455)",
      "Card Data: ",
  };
  const size_t count = 1 + input.byte() % 10;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t shape = input.byte();
    if (shape % 3 == 0) out.line(kNoise[input.byte() % std::size(kNoise)]);
    const Bytes apdu = command(input);
    const bool added = shape % 5 == 4;
    if (added) out.line("# ccm: added: command 0 again with Le 10");
    char counts[32];
    // The header's 4 bytes are counted apart from the rest: a command of 10 bytes gives "(4+0006)
    // ". The subtraction cannot wrap because command() returns at least 4 bytes.
    std::snprintf(counts, sizeof counts, "(4+%04zu) ", apdu.size() - 4);
    const size_t line = out.next();
    out.line(std::string("A>> T=1 ") + counts + hex(Bytes(apdu.begin(), apdu.begin() + 4), "") +
             (apdu.size() > 4 ? " " + hex(Bytes(apdu.begin() + 4, apdu.end()), "") : "") +
             ((shape & 0x40) != 0 ? " " : ""));
    if (added) {
      ++expected.added;
    } else {
      expected.commands.emplace_back(line, apdu);
    }
    const Bytes bytes = answer(input);
    // The status word is counted apart from the data: a bare 90 00 gives "(0000+2) " and then no
    // data field.
    std::snprintf(counts, sizeof counts, "(%04zu+2) ", bytes.size() - 2);
    out.line(std::string("A<< ") + counts + ((shape & 0x80) != 0 ? "(1s204ms) " : "(26ms) ") +
             (bytes.size() > 2 ? hex(Bytes(bytes.begin(), bytes.end() - 2), "") + " " : "") +
             "9000");
    expected.answers.push_back(bytes);
  }
  return expected;
}

// The commands come from the script's own lines, traced or not; answers exist only when tracing is
// on.
Expected writeGpShell(FuzzInput& input, Writer& out) {
  Expected expected{ccm::Dialect::kGpShell, {}, {}, 0};
  out.line("mode_211");
  const bool traced = (input.byte() & 1) != 0;
  if (traced) out.line("enable_trace");
  out.line("establish_context");
  out.line("card_connect");
  if (traced) out.line("* reader name Gemalto PC Twin Reader 00 00");
  const size_t count = 1 + input.byte() % 10;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t shape = input.byte();
    Bytes apdu;
    const size_t line = out.next();
    // A select names only the AID, so the reader must build the APDU itself. An AID of 5 bytes is
    // expected as 00 A4 04 00 05, the AID and a closing 00, 11 bytes in all.
    if (shape % 4 == 0) {
      const Bytes aid = bytesOf(input, 5, 16);
      out.line("select -AID " + lowerHex(aid));
      apdu = {0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(aid.size())};
      apdu.insert(apdu.end(), aid.begin(), aid.end());
      apdu.push_back(0x00);
    } else {
      apdu = command(input);
      out.line(std::string(shape % 4 == 1 ? "send_apdu_nostop" : "send_apdu") + " -sc 0 -APDU " +
               ((shape & 0x10) != 0 ? lowerHex(apdu) : hex(apdu, "")));
    }
    expected.commands.emplace_back(line, apdu);
    if (traced) {
      // The trace repeats the command twice and the answer twice, but each is recorded once: the
      // command under its script line, the answer as one entry.
      out.line("Command --> " + hex(apdu, ""));
      out.line("Wrapped command --> " + hex(apdu, ""));
      const Bytes bytes = answer(input);
      out.line("Response <-- " + hex(bytes, ""));
      out.line("Unwrapped response <-- " + hex(bytes, ""));
      expected.answers.push_back(bytes);
      out.line("send_APDU() returns 0x80209000 (Success)");
    }
  }
  out.line("card_disconnect");
  out.line("release_context");
  return expected;
}

Expected writeJcShell(FuzzInput& input, Writer& out) {
  Expected expected{ccm::Dialect::kJcShell, {}, {}, 0};
  const bool session = (input.byte() & 1) != 0;
  // In a session every typed line follows the prompt; in a script the same line stands alone.
  const std::string prompt = session ? "cm>  " : "";
  out.line(prompt + "/term \"PCSC|Gemalto PC Twin Reader 00 00\"");
  if (session) out.line("--Opening terminal");
  out.line(prompt + "/card");
  if (session) {
    out.line("resetCard with timeout: 0 (ms)");
    out.line("--Waiting for card...");
    out.line("ATR=3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00    ;....O..........");
  }
  const size_t count = 1 + input.byte() % 10;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t shape = input.byte();
    Bytes apdu;
    const size_t line = out.next();
    switch (shape % 4) {
      case 0: {
        const Bytes aid = bytesOf(input, 5, 16);
        out.line(prompt + "/select " + hex(aid, ""));
        apdu = {0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(aid.size())};
        apdu.insert(apdu.end(), aid.begin(), aid.end());
        apdu.push_back(0x00);
        break;
      }
      case 1:
        apdu = command(input);
        out.line(prompt + "/send \"" + hex(apdu, " ") + "\"");
        break;
      // Only a script has the bare hex line without /send; a session always writes the word.
      case 2:
        apdu = command(input);
        out.line(session ? prompt + "/send " + hex(apdu, "") : hex(apdu, ""));
        break;
      default:
        apdu = command(input);
        out.line(prompt + "/send " + lowerHex(apdu));
        break;
    }
    expected.commands.emplace_back(line, apdu);
    if (session) {
      // The dump shows the bytes already given by the typed line, so it must not count as a second
      // command. The answer, in contrast, appears only in its dump, with the status as its last
      // two bytes.
      jcShellDump(out, "=> ", apdu);
      out.line("(24118 usec)");
      const Bytes bytes = answer(input);
      jcShellDump(out, "<= ", bytes);
      expected.answers.push_back(bytes);
      out.line("Status: No Error");
    }
  }
  return expected;
}

void readWritten(FuzzInput& input) {
  static constexpr Expected (*kWriters[])(FuzzInput&, Writer&) = {
      writeScriptorScript, writeScriptorLog, writeGpTrace, writeGpShell, writeJcShell};
  // One byte makes three choices. 0x2B is 43: 43 % 5 = 3 picks writeGpShell, bit 0x08 is set and
  // adds the byte order mark, and the high digit 2 picks CR.
  const uint8_t how = input.byte();
  Writer out;
  const Expected expected = kWriters[how % std::size(kWriters)](input, out);
  const std::string text = out.text((how & 0x08) != 0, (how >> 4) % 3);
  ccm::TextError error;
  const std::optional<ccm::Transcript> transcript = ccm::readTranscript(text, &error);
  // Printed before the check below fails, so that the reader's reason is seen.
  if (!transcript) {
    std::fprintf(stderr, "%zu:%zu: %s\n", error.line, error.column, error.message.c_str());
  }
  TREL_FUZZ_REQUIRE(transcript.has_value());
  TREL_FUZZ_REQUIRE(transcript->dialect == expected.dialect);
  std::vector<std::pair<size_t, Bytes>> commands;
  std::vector<Bytes> answers;
  // Entries of other kinds are not compared here; added ones are checked by their number alone.
  for (const ccm::TranscriptEntry& entry : transcript->entries) {
    if (entry.kind == Kind::kCommand) commands.emplace_back(entry.line, entry.bytes);
    if (entry.kind == Kind::kResponse) answers.push_back(entry.bytes);
  }
  TREL_FUZZ_REQUIRE(commands == expected.commands);
  TREL_FUZZ_REQUIRE(answers == expected.answers);
  TREL_FUZZ_REQUIRE(transcript->count(Kind::kAdded) == expected.added);
}

void readAnything(FuzzInput& input) {
  const size_t limit = input.byte() % 8;
  const auto bytes = input.rest();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // An upper bound for the line numbers, counted apart from the reader. CRLF counts once, at its
  // LF, and a lone CR counts too: "a\r\nb\rc" has 3 lines. A closing line end adds one more.
  size_t lines = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++lines;
    }
  }
  ccm::TextError error;
  const std::optional<ccm::Transcript> whole = ccm::readTranscript(text, &error);
  ccm::TranscriptOptions options;
  options.maxCommands = limit;
  options.keepExchange = false;
  ccm::TextError limitedError;
  const std::optional<ccm::Transcript> limited =
      ccm::readTranscript(text, &limitedError, options);
  if (!whole) {
    TREL_FUZZ_REQUIRE(!error.message.empty() && error.line <= lines);
    // Text that cannot be read without a limit must not be readable with one either.
    TREL_FUZZ_REQUIRE(!limited);
    return;
  }
  // These point into whole->entries, which does not change afterwards.
  std::vector<const ccm::TranscriptEntry*> commands;
  size_t last = 0;
  for (const ccm::TranscriptEntry& entry : whole->entries) {
    TREL_FUZZ_REQUIRE(!entry.bytes.empty());
    TREL_FUZZ_REQUIRE(entry.columns.size() == entry.bytes.size());
    TREL_FUZZ_REQUIRE(entry.lines.size() == entry.bytes.size());
    TREL_FUZZ_REQUIRE(entry.line >= last && entry.line <= lines);
    last = entry.line;
    for (size_t i = 0; i < entry.bytes.size(); ++i) {
      // An entry may run over several lines, so each byte has its own line, never before the one
      // where the entry starts.
      TREL_FUZZ_REQUIRE(entry.lines[i] >= entry.line && entry.lines[i] <= lines);
      TREL_FUZZ_REQUIRE(entry.columns[i] >= 1);
    }
    if (entry.kind == Kind::kCommand) commands.push_back(&entry);
  }
  // Exactly limit commands are still allowed. With keepExchange off the entries are the commands
  // alone, so both lists match index by index.
  if (commands.size() <= limit) {
    TREL_FUZZ_REQUIRE(limited.has_value());
    TREL_FUZZ_REQUIRE(limited->entries.size() == commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
      TREL_FUZZ_REQUIRE(limited->entries[i].bytes == commands[i]->bytes);
    }
  } else {
    TREL_FUZZ_REQUIRE(!limited);
    // Index limit is the first command too many: with a limit of 2 and four commands, the error
    // must name the line of the third. A limit of 0 names the first.
    TREL_FUZZ_REQUIRE(limitedError.line == commands[limit]->line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  if (input.byte() % 2 == 0) {
    readWritten(input);
  } else {
    readAnything(input);
  }
  // For libFuzzer, 0 means the input may be kept in the corpus.
  return 0;
}
