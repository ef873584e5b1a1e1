/*
 * Writes a card session as text while it runs, in scriptor's form or in gp's, and turns a finished
 * transcript into JSON. The header call records the protocol name that later gp command lines
 * carry, so it belongs before them. After that sending and answered alternate for each APDU, both
 * choosing their layout by form_ and both flushing, so the output keeps pace with the card. The
 * JSON is built from the stored exchanges alone and uses no printer state.
 */
#include "card/transcript_printer.h"

#include <cstdio>

#include "input/hex.h"
#include "input/shown_text.h"
#include "input/status_word.h"
#include "input/transcript.h"
#include "model/apdu.h"

namespace ccm {
namespace {

const char* roleName(ExchangeRole role) {
  switch (role) {
    case ExchangeRole::kCommand:
      return "command";
    case ExchangeRole::kGetResponse:
      return "get response";
    case ExchangeRole::kRepeatWithLe:
      return "repeat with Le";
  }
  // Reached only by a value outside the enumerators; the switch covers each named role.
  return "command";
}

// scriptor writes an answer's bytes with a space after each but the last, and a line break after
// every 16th byte that another follows.
std::string scriptorBytes(const Bytes& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += hexByte(bytes[i]);
    // Leaving before the separator keeps the end bare: 16 bytes make one line with no break after
    // it, while 17 put a space and a line break after the 16th.
    if (i + 1 == bytes.size()) break;
    text += ' ';
    if ((i + 1) % 16 == 0) text += '\n';
  }
  return text;
}

// gp writes a time under a second as "26ms", a longer one as "1s569ms".
std::string gpTime(std::chrono::microseconds time) {
  // The cast drops the fraction: 999999 microseconds become 999 and print as "999ms".
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
  char text[32];
  if (ms < 1000) {
    std::snprintf(text, sizeof text, "%lldms", ms);
  } else {
    // The rest is padded to three digits, so 1005 ms reads "1s005ms" and not "1s5ms".
    std::snprintf(text, sizeof text, "%llds%03lldms", ms / 1000, ms % 1000);
  }
  return text;
}

// Decimal, padded to at least four digits: 5 gives "0005", and 65535 is written whole.
std::string fourDigits(size_t count) {
  char text[24];
  std::snprintf(text, sizeof text, "%04zu", count);
  return text;
}

// gp's command line: "(4+Nc)", the header, then Lc, the data and Le as the APDU's case has them;
// an extended APDU's first length byte (00) alone, then the rest.
std::string gpCommand(const Bytes& apdu) {
  // Without four bytes there is no whole header, and taking one below would read past the end.
  if (apdu.size() < 4) return "(4+0000) " + toHex(apdu);
  const std::string header = toHex(apdu.data(), 4);
  const ApduHeader read = readApduHeader(trel::ZeroExtended(apdu.data(), apdu.size()), 0,
                                         static_cast<uint32_t>(apdu.size()));
  const std::string_view isoCase = read.isoCase;
  const auto from = [&apdu](size_t offset, size_t count) {
    return toHex(apdu.data() + offset, count);
  };
  if (isoCase == "1") return "(4+0000) " + header;
  if (isoCase == "2S") return "(4+0000) " + header + " " + from(4, 1);
  if (isoCase == "3S" || isoCase == "4S") {
    // In a short case with data, byte 4 is Lc and the data starts at byte 5. 00 A4 04 00 02 3F 00
    // prints as "(4+0002) 00A40400 02 3F00".
    const size_t nc = apdu[4];
    std::string text = "(4+" + fourDigits(nc) + ") " + header + " " + from(4, 1) + " " + from(5, nc);
    // Le follows the data, so with Nc 2 it is byte 7.
    if (isoCase == "4S") text += " " + from(5 + nc, 1);
    return text;
  }
  if (isoCase == "2E" || isoCase == "3E" || isoCase == "4E") {
    // In case 2E bytes 5 and 6 are Le, so there is no data to count. In 3E and 4E they are Lc,
    // high byte first: 01 00 is 256.
    const size_t nc = isoCase == "2E" ? 0 : static_cast<size_t>(apdu[5] << 8 | apdu[6]);
    return "(4+" + fourDigits(nc) + ") " + header + " 00  " + from(5, apdu.size() - 5);
  }
  // Malformed: the rest as it stands.
  return "(4+" + fourDigits(apdu.size() - 4) + ") " + header + " " + from(4, apdu.size() - 4);
}

}  // namespace

std::optional<TranscriptForm> parseTranscriptForm(std::string_view name) {
  // The position of a name becomes the enum's value, so kTranscriptFormNames must keep the order
  // of TranscriptForm. The match is exact, including case.
  for (size_t i = 0; i < std::size(kTranscriptFormNames); ++i) {
    if (name == kTranscriptFormNames[i]) return static_cast<TranscriptForm>(i);
  }
  return std::nullopt;
}

std::string spacedHex(const Bytes& bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += hexByte(b);
  }
  return text;
}

// Gives the text for a status word in the scriptor form; transcriptJson takes its meanings from
// statusMeaning instead. A group that uses pick has a text for each SW2. A group that tests for 00
// breaks on another SW2 and ends at the last line, so 6400 has its own text and 6401 gets the
// undefined one.
std::string scriptorMeaning(uint16_t sw) {
  const uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
  const uint8_t sw2 = static_cast<uint8_t>(sw & 0xFF);
  // The texts of each group, by SW2; a group's SW2 that has none gets the group's text alone.
  struct Text {
    uint8_t sw2;
    const char* text;
  };
  // For 6A82 this joins the group's text and "File not found."; for 6A99 the group's text is
  // returned alone, with its trailing space.
  const auto pick = [sw2](std::string group, std::initializer_list<Text> texts) {
    for (const Text& text : texts) {
      if (text.sw2 == sw2) return group + text.text;
    }
    return group;
  };
  switch (sw1) {
    case 0x90:
      if (sw2 == 0x00) return "Normal processing.";
      break;
    case 0x61:
      return "0x" + hexByte(sw2) + " bytes of response still available.";
    case 0x62:
      return pick("State of non-volatile memory unchanged. ",
                  {{0x00, "No information given."},
                   {0x81, "Part of returned data my be corrupted."},
                   {0x82, "End of file/record reached before reading Le bytes."},
                   {0x83, "Selected file invalidated."},
                   {0x84, "FCI not formated according to 5.1.5."}});
    case 0x63:
      // 63C0 to 63CF carry a counter in the low four bits. For 63C2 hexByte gives "C2" and
      // substr(1) leaves "2", so the text ends in "Counter: 0x2". This comes before pick, whose
      // list has no entry for these values.
      if ((sw2 & 0xF0) == 0xC0) {
        return "State of non-volatile memory changed. Counter: 0x" + hexByte(sw2).substr(1);
      }
      return pick("State of non-volatile memory changed. ",
                  {{0x00, "No information given."}, {0x81, "File filled up by the last write."}});
    case 0x64:
      if (sw2 == 0x00) return "State of non-volatile memory unchanged.";
      break;
    case 0x65:
      return pick("State of non-volatile memory changed. ", {{0x81, "Memory failure."}});
    case 0x66:
      return "Reserved for security-related issues.";
    case 0x67:
      if (sw2 == 0x00) return "Wrong length.";
      break;
    case 0x68:
      return pick("Functions in CLA not supported. ", {{0x81, "Logical channel not supported."},
                                                       {0x82, "Secure messaging not supported."}});
    case 0x69:
      return pick("Command not allowed. ",
                  {{0x81, "Command incompatible with file structure."},
                   {0x82, "Security status not satisfied."},
                   {0x83, "Authentication method blocked."},
                   {0x84, "Referenced data invalidated."},
                   {0x85, "Conditions of use not satisfied."},
                   {0x86, "Command not allowed (no current EF)."},
                   {0x87, "Expected SM data objects missing."},
                   {0x88, "SM data objects incorrect."}});
    case 0x6A:
      return pick("Wrong parameter(s) P1-P2. ", {{0x80, "Incorrect parameters in the data field."},
                                                 {0x81, "Function not supported."},
                                                 {0x82, "File not found."},
                                                 {0x83, "Record not found."},
                                                 {0x84, "Not enough memory space in the file."},
                                                 {0x85, "Lc inconsistent with TLV structure."},
                                                 {0x86, "Incorrect parameters P1-P2."},
                                                 {0x87, "Lc inconsistent with P1-P2."},
                                                 {0x88, "Referenced data not found."}});
    case 0x6B:
      if (sw2 == 0x00) return "Wrong parameter(s) P1-P2.";
      break;
    case 0x6C:
      return "Wrong length Le: should be 0x" + hexByte(sw2);
    case 0x6D:
      if (sw2 == 0x00) return "Instruction code not supported or invalid.";
      break;
    case 0x6E:
      if (sw2 == 0x00) return "Class not supported.";
      break;
    case 0x6F:
      if (sw2 == 0x00) return "No precise diagnosis.";
      break;
    default:
      break;
  }
  return "Error not defined by ISO 7816";
}

void TranscriptPrinter::header(const ConnectedCard& card, bool reset) {
  const std::string reader = shownText(card.reader());
  // Kept for commandLine, which leaves the protocol out while this is still empty.
  protocol_ = card.protocolName();
  if (form_ == TranscriptForm::kScriptor) {
    out_ << "Using given card reader: " << reader << "\n";
    out_ << "Using " << protocol_ << " protocol\n";
    if (reset) {
      // scriptor writes each byte of the ATR with a space after it.
      std::string atr;
      for (const uint8_t b : card.atr()) atr += hexByte(b) + " ";
      out_ << "> RESET\n< OK: " << atr << "\n";
    }
  } else {
    // These lines only look like PC/SC calls: they are text, and nothing is called on the card
    // here. This form shows the ATR whether or not there was a reset.
    out_ << "SCardConnect(\"" << reader << "\", T=*) -> " << protocol_ << ", "
         << toHex(card.atr()) << "\n";
    out_ << "SCardBeginTransaction(\"" << reader << "\")\n";
    out_ << "Reader: " << reader << "\n";
    out_ << "ATR: " << toHex(card.atr()) << "\n";
  }
  // Brings the heading out before the first wait for the card.
  out_.flush();
}

std::string TranscriptPrinter::commandLine(const Bytes& apdu) const {
  if (form_ == TranscriptForm::kScriptor) return "> " + spacedHex(apdu);
  // For 80 CA 9F 7F 00 over T=1 this gives "A>> T=1 (4+0000) 80CA9F7F 00".
  return "A>> " + (protocol_.empty() ? "" : protocol_ + " ") + gpCommand(apdu);
}

// Writes the bare line with no mark and no flush; sending does both when an APDU is about to
// cross.
void TranscriptPrinter::command(const Bytes& apdu) { out_ << commandLine(apdu) << "\n"; }

void TranscriptPrinter::sending(const Bytes& apdu, size_t command, ExchangeRole role) {
  // A command as given needs no mark, since the user supplied it. With cplc_ set even the first
  // command is marked, because it is the tool's own.
  if (marking_ && (cplc_ || role != ExchangeRole::kCommand)) {
    std::string why;
    if (cplc_) {
      why = role == ExchangeRole::kCommand ? "GET DATA for the CPLC (--cplc-from-card)"
            : role == ExchangeRole::kGetResponse
                ? "GET RESPONSE for the CPLC's GET DATA"
                : "the CPLC's GET DATA again with Le " + hexByte(apdu.back());
    } else {
      // The number is the index exchange was given, which play counts from 0. For a repeat, withLe
      // has put the new Le in the last byte, in short and extended forms alike, so apdu.back() is
      // the value to show.
      why = role == ExchangeRole::kGetResponse
                ? "GET RESPONSE for command " + std::to_string(command)
                : "command " + std::to_string(command) + " again with Le " + hexByte(apdu.back());
    }
    out_ << kAddedMark << why << "\n";
  }
  // endl flushes before exchange calls transmit, so a command that is never answered still shows
  // as the last line.
  out_ << commandLine(apdu) << std::endl;
}

void TranscriptPrinter::answered(const Exchange& exchange) {
  const Bytes& response = exchange.response;
  const uint16_t word = statusWord(response);
  if (form_ == TranscriptForm::kScriptor) {
    char time[48];
    // Microseconds are shown as milliseconds with three decimals, so nothing is lost: 26345 gives
    // "26.345 ms".
    std::snprintf(time, sizeof time, "%.3f ms",
                  static_cast<double>(exchange.time.count()) / 1000.0);
    out_ << "< " << scriptorBytes(response) << " : " << scriptorMeaning(word) << "\n"
         << "# ccm: answered in " << time << std::endl;
  } else {
    // Needs a response of at least two bytes, as Card::transmit promises. 9F 7F 90 00 after 26 ms
    // prints as "A<< (0002+2) (26ms) 9F7F 9000"; without data the status word follows the time
    // directly.
    const Bytes data(response.begin(), response.end() - 2);
    out_ << "A<< (" << fourDigits(data.size()) << "+2) (" << gpTime(exchange.time) << ") "
         << (data.empty() ? "" : toHex(data) + " ") << toHex(response.data() + data.size(), 2)
         << std::endl;
  }
}

nlohmann::ordered_json transcriptJson(const std::vector<Exchange>& transcript) {
  // Made an array at once, so an empty transcript gives [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Exchange& exchange : transcript) {
    const uint16_t word = statusWord(exchange.response);
    // Follow-ups carry the index of the command they belong to, so several objects can share one
    // "command" value and "role" tells them apart. The data is that of this one answer, including
    // a 6Cxx answer's, which exchange leaves out of its joined data.
    list.push_back({{"command", exchange.command},
                    {"role", roleName(exchange.role)},
                    {"apdu", toHex(exchange.apdu)},
                    {"response", toHex(exchange.response)},
                    {"data", toHex(exchange.response.data(), exchange.response.size() - 2)},
                    {"statusWord", statusWordText(word)},
                    {"meaning", statusMeaning(word)},
                    {"microseconds", exchange.time.count()}});
  }
  return list;
}

}  // namespace ccm
