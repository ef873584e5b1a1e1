#include "input/cplc_text.h"

#include "input/status_word.h"

namespace ccm {
namespace {

using Kind = TranscriptEntry::Kind;

constexpr uint8_t kGetDataTag[] = {0x9F, 0x7F, 0x2A};
// 3 + 42 + 2 = 47 bytes: tag and length, the CPLC, the status word.
constexpr size_t kResponseLength = sizeof kGetDataTag + kCplcBytes + 2;

// Looks at the four header bytes only, so the command matches in class 00 or 80 and with whatever
// Le follows, as when it is repeated after 6Cxx.
bool isCplcGetData(const Bytes& command) {
  return command.size() >= 4 && (command[0] == 0x00 || command[0] == 0x80) && command[1] == 0xCA &&
         command[2] == 0x9F && command[3] == 0x7F;
}

bool isGetResponse(const Bytes& command) { return command.size() >= 4 && command[1] == 0xC0; }

bool startsWithTag(const Bytes& bytes) {
  return bytes.size() >= sizeof kGetDataTag && bytes[0] == kGetDataTag[0] &&
         bytes[1] == kGetDataTag[1] && bytes[2] == kGetDataTag[2];
}

// Where the byte `index` of the joined bytes stands: the entry and its column.
struct Place {
  size_t line;
  size_t column;
};

class Joined {
 public:
  // bytes and places grow together, so one index serves both; the entry must have a column for
  // each of its bytes.
  void add(const TranscriptEntry& entry) {
    for (size_t i = 0; i < entry.bytes.size(); ++i) {
      bytes.push_back(entry.bytes[i]);
      places.push_back({entry.line, entry.columns[i]});
    }
  }
  Bytes bytes;
  std::vector<Place> places;
};

std::string theCardAnswered(uint16_t sw) {
  return "the card answered " + statusWordText(sw) + ": " + statusMeaning(sw) +
         "; it returned no CPLC";
}

// The CPLC in a card's answer to GET DATA: data and status word.
std::optional<CplcReading> fromResponse(const Joined& answer, Dialect dialect, TextError* error) {
  const Bytes& bytes = answer.bytes;
  // front() requires an answer of at least one byte.
  const Place first = answer.places.front();
  if (bytes.size() < 2) {
    *error = {first.line, first.column, "an answer ends in a status word (2 bytes); got 1 byte"};
    return std::nullopt;
  }
  const uint16_t sw = statusWord(bytes.data(), bytes.size());
  // The status word is the last two bytes: in a 47-byte answer it starts at index 45.
  const Place swPlace = answer.places[bytes.size() - 2];
  if (sw != 0x9000) {
    *error = {swPlace.line, swPlace.column, theCardAnswered(sw)};
    return std::nullopt;
  }
  const Bytes data(bytes.begin(), bytes.end() - 2);
  // An answer without 9F7F 2A is accepted too, at 42 + 2 = 44 bytes, and is reported as bare.
  if (data.size() == kCplcBytes) {
    return CplcReading{{CplcSource::kBare, data}, dialect, first.line};
  }
  if (startsWithTag(data) && data.size() == sizeof kGetDataTag + kCplcBytes) {
    return CplcReading{
        {CplcSource::kGetDataResponse, Bytes(data.begin() + 3, data.end())}, dialect, first.line};
  }
  *error = {0, 0,
            "a GET DATA response for the CPLC is 9F7F 2A, 42 bytes and 9000 (47 bytes); got " +
                std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes")};
  return std::nullopt;
}

// The CPLC in hex lines: all their bytes, in order, as one.
std::optional<CplcReading> fromHex(const Joined& joined, Dialect dialect, TextError* error) {
  const Bytes& bytes = joined.bytes;
  const Place first = joined.places.front();
  // Length decides first: 42 bytes are taken as a bare CPLC whatever they begin with.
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
    // Reports the card's refusal instead of a wrong length. Two bytes that are no status word, and
    // 9000 alone, fall through to the length messages below.
    if (sw != 0x9000 && statusKind(sw) != StatusKind::kInvalid) {
      const Place place = joined.places[bytes.size() - 2];
      *error = {place.line, place.column, theCardAnswered(sw)};
      return std::nullopt;
    }
    if (sw == 0x9000 && bytes.size() == kResponseLength)
      return fromResponse(joined, dialect, error);
  }
  const std::string got = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
  if (startsWithTag(bytes)) {
    *error = {
        0, 0,
        "a GET DATA response for the CPLC is 9F7F 2A, 42 bytes and 9000 (47 bytes); got " + got};
  } else {
    *error = {0, 0,
              "a CPLC is 42 bytes (or the 47-byte GET DATA response 9F7F2A ... 9000); got " + got};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CplcReading> readCplcText(std::string_view text, TextError* error) {
  const std::optional<Transcript> transcript = readTranscript(text, error);
  if (!transcript) return std::nullopt;
  const Dialect dialect = transcript->dialect;
  const size_t responses = transcript->count(Kind::kResponse);
  if (dialect == Dialect::kScriptorScript) {
    // Joining the entries lets a CPLC be wrapped over several lines.
    Joined joined;
    for (const TranscriptEntry& entry : transcript->entries) joined.add(entry);
    if (joined.bytes.empty()) {
      *error = {0, 0, "no hex: a CPLC is 42 bytes, or the GET DATA response 9F7F2A ... 9000"};
      return std::nullopt;
    }
    return fromHex(joined, dialect, error);
  }
  if (responses == 0) {
    *error = {0, 0,
              std::string(dialectName(dialect)) +
                  " with no answer of the card; the CPLC is the answer to GET DATA 9F7F"};
    return std::nullopt;
  }
  // The answer to GET DATA 9F7F, or else the only answer. A card may first answer 6D00 or 6E00
  // (and GET DATA follows in the other class), 6Cxx (GET DATA again with that Le) or 61xx (GET
  // RESPONSE): the CPLC is in the last answer of that run of commands.
  const TranscriptEntry* chosen = nullptr;
  bool inGetData = false;
  for (const TranscriptEntry& entry : transcript->entries) {
    if (entry.kind == Kind::kCommand) {
      // GET RESPONSE counts only inside such a run; elsewhere it fetches the data of some other
      // command.
      const bool goesOn = isCplcGetData(entry.bytes) || (inGetData && isGetResponse(entry.bytes));
      // The first run that has an answer settles the choice, and later ones are not looked at.
      if (!goesOn && chosen != nullptr) break;
      inGetData = goesOn;
    } else if (inGetData) {
      // Each further answer in the run replaces the one before: with 00CA9F7F00 answered 6E00,
      // 80CA9F7F00 answered 6C2D and 80CA9F7F2D answered with data, the data is what remains.
      chosen = &entry;
    }
  }
  if (chosen == nullptr) {
    // With no GET DATA to go by, a single answer is unambiguous; among several, none is guessed.
    if (responses != 1) {
      *error = {0, 0,
                std::to_string(responses) +
                    " answers and none follows GET DATA 9F7F (80CA9F7F00 or 00CA9F7F00): which "
                    "one is the CPLC?"};
      return std::nullopt;
    }
    for (const TranscriptEntry& entry : transcript->entries) {
      if (entry.kind == Kind::kResponse) chosen = &entry;
    }
  }
  Joined answer;
  answer.add(*chosen);
  return fromResponse(answer, dialect, error);
}

std::string describeTextError(const std::string& what, bool isFile, bool severalLines,
                              const TextError& error) {
  if (error.line == 0) return what + ": " + error.message;
  if (isFile) {
    return what + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
           error.message;
  }
  // A one-line argument gets only a column, since its line number would tell nothing.
  if (severalLines) {
    return what + ": line " + std::to_string(error.line) + ", column " +
           std::to_string(error.column) + ": " + error.message;
  }
  return what + ": column " + std::to_string(error.column) + ": " + error.message;
}

}  // namespace ccm
