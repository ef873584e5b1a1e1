#include "input/cplc_text.h"

#include "input/status_word.h"
#include "input/words.h"

namespace ccm {
namespace {

using Kind = TranscriptEntry::Kind;

// A GET DATA response for the CPLC: the tag 9F7F and the CPLC's length (2A), the CPLC, 90 00.
constexpr uint8_t kGetDataTag[] = {0x9F, 0x7F, static_cast<uint8_t>(kCplcBytes)};
constexpr size_t kResponseLength = sizeof kGetDataTag + kCplcBytes + 2;

// The response's form in words: "9F7F 2A, 42 bytes and 9000 (47 bytes)".
std::string responseForm() {
  return hexByte(kGetDataTag[0]) + hexByte(kGetDataTag[1]) + " " + hexByte(kGetDataTag[2]) + ", " +
         counted(kCplcBytes, "byte", "bytes") + " and 9000 (" +
         counted(kResponseLength, "byte", "bytes") + ")";
}

// The response's form in short: "9F7F2A ... 9000".
std::string responseShort() { return toHex(kGetDataTag, sizeof kGetDataTag) + " ... 9000"; }

// The interindustry class (00) or GlobalPlatform's (80), on any logical channel, without secure
// messaging: 00-03 and 80-83 code channels 0 to 3, 40-4F and C0-CF channels 4 to 19.
bool plainClass(uint8_t cla) {
  return (cla & 0x7C) == 0x00 || (cla & 0x70) == 0x40;
}

bool isCplcGetData(const Bytes& command) {
  return command.size() >= 4 && plainClass(command[0]) && command[1] == 0xCA &&
         command[2] == 0x9F && command[3] == 0x7F;
}

bool isGetResponse(const Bytes& command) { return command.size() >= 4 && command[1] == 0xC0; }

bool startsWithTag(const Bytes& bytes) {
  return bytes.size() >= sizeof kGetDataTag && bytes[0] == kGetDataTag[0] &&
         bytes[1] == kGetDataTag[1] && bytes[2] == kGetDataTag[2];
}

// Where the byte `index` of the joined bytes stands: its line and column.
struct Place {
  size_t line;
  size_t column;
};

class Joined {
 public:
  void add(const TranscriptEntry& entry, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      bytes.push_back(entry.bytes[i]);
      places.push_back({entry.lines[i], entry.columns[i]});
    }
  }
  void add(const TranscriptEntry& entry) { add(entry, entry.bytes.size()); }
  Bytes bytes;
  std::vector<Place> places;
};

std::string theCardAnswered(uint16_t sw) {
  return "the card answered " + statusWordText(sw) + ": " + statusMeaning(sw) +
         "; it returned no CPLC";
}

TextError refusal(Place place, uint16_t sw) {
  return {place.line, place.column, theCardAnswered(sw), true, false};
}

// The CPLC in a card's answer to GET DATA: data and status word.
std::optional<CplcReading> fromResponse(const Joined& answer, Dialect dialect, TextError* error) {
  const Bytes& bytes = answer.bytes;
  const Place first = answer.places.front();
  if (bytes.size() < 2) {
    *error = {first.line, first.column, "an answer ends in a status word (2 bytes); got 1 byte"};
    return std::nullopt;
  }
  const uint16_t sw = statusWord(bytes.data(), bytes.size());
  if (sw != 0x9000) {
    *error = refusal(answer.places[bytes.size() - 2], sw);
    return std::nullopt;
  }
  const Bytes data(bytes.begin(), bytes.end() - 2);
  if (data.size() == kCplcBytes) {
    return CplcReading{{CplcSource::kBare, data}, dialect, first.line};
  }
  if (startsWithTag(data) && data.size() == sizeof kGetDataTag + kCplcBytes) {
    return CplcReading{
        {CplcSource::kGetDataResponse, Bytes(data.begin() + 3, data.end())}, dialect, first.line};
  }
  *error = {first.line, first.column,
            "a GET DATA response for the CPLC is " + responseForm() + "; got " +
                counted(bytes.size(), "byte", "bytes")};
  return std::nullopt;
}

// The CPLC in hex lines: all their bytes, in order, as one.
std::optional<CplcReading> fromHex(const Joined& joined, Dialect dialect, TextError* error) {
  const Bytes& bytes = joined.bytes;
  const Place first = joined.places.front();
  if (bytes.size() == kCplcBytes)
    return CplcReading{{CplcSource::kBare, bytes}, dialect, first.line};
  if (startsWithTag(bytes) && bytes.size() == sizeof kGetDataTag + kCplcBytes) {
    return CplcReading{{CplcSource::kGetDataWithoutStatus, Bytes(bytes.begin() + 3, bytes.end())},
                       dialect,
                       first.line};
  }
  // A status word closes a response that starts with the tag, or stands alone.
  if (bytes.size() == 2 || (startsWithTag(bytes) && bytes.size() == kResponseLength)) {
    const uint16_t sw = statusWord(bytes.data(), bytes.size());
    if (sw != 0x9000 && statusKind(sw) != StatusKind::kInvalid) {
      *error = refusal(joined.places[bytes.size() - 2], sw);
      return std::nullopt;
    }
    if (sw == 0x9000 && bytes.size() == kResponseLength)
      return fromResponse(joined, dialect, error);
  }
  const std::string got = counted(bytes.size(), "byte", "bytes");
  if (startsWithTag(bytes)) {
    *error = {0, 0, "a GET DATA response for the CPLC is " + responseForm() + "; got " + got};
  } else {
    *error = {0, 0,
              "a CPLC is " + counted(kCplcBytes, "byte", "bytes") + " (or the " +
                  number(kResponseLength) + "-byte GET DATA response " + responseShort() +
                  "); got " + got};
  }
  return std::nullopt;
}

// An answer to GET DATA 9F7F: its parts put together, and the status word of the last.
struct GetDataAnswer {
  size_t commandLine;
  Joined joined;  // the data of every part, then the last part's status word
  uint16_t statusWord = 0;
  bool answered = false;
};

// The answers to GET DATA 9F7F in the order of the exchange. A 61xx answer goes on in the answer
// to the GET RESPONSE right after it; every other answer ends it (a 6Cxx answer is followed by a
// GET DATA of its own, with that Le).
std::vector<GetDataAnswer> getDataAnswers(const std::vector<const TranscriptEntry*>& exchange) {
  std::vector<GetDataAnswer> answers;
  bool open = false;      // the last answer is under way
  bool moreData = false;  // ... and its last part was 61xx
  for (const TranscriptEntry* entry : exchange) {
    if (entry->kind != Kind::kResponse) {
      if (isCplcGetData(entry->bytes)) {
        answers.push_back({entry->line, {}, 0, false});
        open = true;
        moreData = false;
      } else if (!(open && moreData && isGetResponse(entry->bytes))) {
        open = false;
      }
      continue;
    }
    if (!open || entry->bytes.size() < 2) {
      open = false;
      continue;
    }
    GetDataAnswer& answer = answers.back();
    if (answer.answered && !moreData) {  // a second answer to one command: not ours to guess
      open = false;
      continue;
    }
    const uint16_t sw = statusWord(entry->bytes.data(), entry->bytes.size());
    // The data of a part before GET RESPONSE, then the status word of the last part only.
    if (answer.answered && answer.joined.bytes.size() >= 2) {
      answer.joined.bytes.resize(answer.joined.bytes.size() - 2);
      answer.joined.places.resize(answer.joined.places.size() - 2);
    }
    answer.joined.add(*entry);
    answer.statusWord = sw;
    answer.answered = true;
    moreData = (sw >> 8) == 0x61;
    open = moreData;
  }
  return answers;
}

}  // namespace

std::optional<CplcInput> readCplcAnswer(const Bytes& answer, TextError* error) {
  TranscriptEntry entry{Kind::kResponse, 1, answer, std::vector<size_t>(answer.size(), 1), {}};
  for (size_t i = 0; i < answer.size(); ++i) entry.columns.push_back(3 * i + 1);
  Joined joined;
  joined.add(entry);
  if (joined.bytes.empty()) {
    *error = {0, 0, "an answer ends in a status word (2 bytes); got none"};
    return std::nullopt;
  }
  std::optional<CplcReading> reading = fromResponse(joined, Dialect::kScriptorLog, error);
  if (!reading) return std::nullopt;
  return reading->input;
}

std::optional<CplcReading> readCplcText(std::string_view text, std::string_view name,
                                        TextError* error) {
  const std::optional<Transcript> transcript = readTranscript(text, error);
  if (!transcript) return std::nullopt;
  const Dialect dialect = transcript->dialect;
  if (dialect == Dialect::kScriptorScript) {
    Joined joined;
    for (const TranscriptEntry& entry : transcript->entries) joined.add(entry);
    if (joined.bytes.empty()) {
      *error = {0, 0,
                "no hex: a CPLC is " + counted(kCplcBytes, "byte", "bytes") +
                    ", or the GET DATA response " + responseShort()};
      return std::nullopt;
    }
    return fromHex(joined, dialect, error);
  }
  const std::vector<const TranscriptEntry*> exchange = transcript->exchange();
  std::vector<const TranscriptEntry*> answers;
  for (const TranscriptEntry* entry : exchange) {
    if (entry->kind == Kind::kResponse) answers.push_back(entry);
  }
  if (answers.size() == exchange.size()) {
    // Answers alone, as pasted from the answer lines of a log: the one answer there is.
    if (answers.size() != 1) {
      *error = {0, 0,
                answers.empty() ? std::string(dialectName(dialect)) +
                                      " with no answer of the card; the CPLC is the answer to GET "
                                      "DATA 9F7F"
                                : std::to_string(answers.size()) +
                                      " answers and no command: which one is the CPLC?"};
      return std::nullopt;
    }
    Joined answer;
    answer.add(*answers.front());
    return fromResponse(answer, dialect, error);
  }
  const std::vector<GetDataAnswer> getData = getDataAnswers(exchange);
  for (auto it = getData.rbegin(); it != getData.rend(); ++it) {
    if (it->answered && it->statusWord == 0x9000) return fromResponse(it->joined, dialect, error);
  }
  // No answer of 9000: say what the card answered instead, in the order of the text.
  std::string message = "no answer to GET DATA 9F7F with 9000 in " + std::string(name);
  std::string seen;
  for (const GetDataAnswer& answer : getData) {
    if (!answer.answered) continue;
    seen += (seen.empty() ? "" : ", ") + statusWordText(answer.statusWord) + " (" +
            statusMeaning(answer.statusWord) + ") at line " +
            std::to_string(answer.joined.places.back().line);
  }
  if (!seen.empty()) {
    message += "; the card answered it " + seen;
  } else if (!getData.empty()) {
    message += "; GET DATA 9F7F (line " + std::to_string(getData.front().commandLine) +
               ") has no answer in it";
  } else {
    message += "; it holds no GET DATA 9F7F (80CA9F7F00 or 00CA9F7F00)";
  }
  *error = {0, 0, std::move(message), !seen.empty(), true};
  return std::nullopt;
}

std::string describeTextError(const std::string& what, bool isFile, bool severalLines,
                              const TextError& error) {
  if (error.namesText) return error.message;
  if (error.line == 0) return what + ": " + error.message;
  if (isFile) {
    return what + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
           error.message;
  }
  if (severalLines) {
    return what + ": line " + std::to_string(error.line) + ", column " +
           std::to_string(error.column) + ": " + error.message;
  }
  return what + ": column " + std::to_string(error.column) + ": " + error.message;
}

}  // namespace ccm
