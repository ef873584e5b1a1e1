/*
 * Reads scripts and logs of several card tools into one list of commands and responses.
 * readTranscript splits the text into lines, lets the first line that tells its dialect decide for
 * the whole text, and then passes each line to Reader, which picks the method for that dialect.
 * The methods add an entry, record a note, count the line as skipped, or fail with line and
 * column; the first failure ends the reading. Hex goes through parseHex, with its columns shifted
 * back to those of the full line. The dialect and decidedBy must be set before Reader::read is
 * called.
 */
#include "input/transcript.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "input/hex.h"

namespace ccm {
namespace {

using Kind = TranscriptEntry::Kind;

// A line of the text: its characters without the line end, and its number.
struct Line {
  size_t number;
  // Points into the caller's text, which must outlive the line.
  std::string_view text;
};

// '\n' is missing because splitLines has already removed it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Answers text.size() when nothing but spaces is left, so callers compare with the size before
// they index.
size_t skipSpaces(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// The clamp keeps substr from throwing when at lies past the end; only an empty prefix matches
// there.
bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.substr(std::min(at, text.size())).substr(0, prefix.size()) == prefix;
}

// The casts matter: tolower is undefined for a negative char, which a byte above 7F can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The word at `at`: letters, digits, '_' and '-'.
std::string_view wordAt(std::string_view text, size_t at) {
  // The result is empty when no word character stands at `at`. The position itself must not exceed
  // the text's size, or substr throws.
  size_t end = at;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                               text[end] == '_' || text[end] == '-')) {
    ++end;
  }
  return text.substr(at, end - at);
}

std::string_view trimmedEnd(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The hex of text[from, to) in the forms people paste, as parseHex reads it, with the column of
// each byte. On an error *error names the column.
bool readHex(const Line& line, size_t from, size_t to, TranscriptEntry& entry, TextError* error) {
  HexError hexError;
  std::vector<size_t> columns;
  std::optional<Bytes> bytes = parseHex(line.text.substr(from, to - from), &hexError, &columns);
  // Here from counts from 0 and the column from 1, so their sum is already a column from 1 in the
  // full line: with from 4, the first character is column 5.
  if (!bytes) {
    *error = {line.number, from + hexError.column, std::move(hexError.message)};
    return false;
  }
  entry.bytes.insert(entry.bytes.end(), bytes->begin(), bytes->end());
  for (const size_t column : columns) entry.columns.push_back(from + column);
  return true;
}

// Tells whether a text looks like hex, without pairing the digits. An odd number of digits still
// passes, so that parseHex can later report the lone digit and its column. Separators without any
// digit do not pass.
bool isHexText(std::string_view text) {
  bool digit = false;
  bool prefixed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!prefixed && c == '0' && i + 2 < text.size() &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && hexDigitValue(text[i + 2]) >= 0) {
      ++i;
      prefixed = true;
      continue;
    }
    prefixed = false;
    if (hexDigitValue(c) >= 0) {
      digit = true;
    } else if (!(isSpace(c) || c == ':' || c == ',')) {
      return false;
    }
  }
  return digit;
}

// GPShell's commands: those that only manage the session, and those that make APDUs of their own
// (which a package cannot take from the script: they depend on the tool's state and keys).
constexpr std::array<std::string_view, 14> kGpShellSession = {
    "mode_201",          "mode_211",        "mode_220",      "enable_trace",    "enable_timer",
    "establish_context", "release_context", "card_connect",  "card_disconnect", "open_sc",
    "close_sc",          "list_readers",    "gemXpressoPro", "card_reset",
};
constexpr std::array<std::string_view, 18> kGpShellApdus = {
    "select",
    "install",
    "install_for_load",
    "install_for_install",
    "load",
    "delete",
    "get_status",
    "get_data",
    "put_sc_key",
    "put_dm_keys",
    "get_secure_channel_protocol_details",
    "store_data",
    "get_key_information_templates",
    "set_status",
    "get_cplc_data",
    "delete_key",
    "install_for_personalization",
    "install_for_extradition",
};

// JCShell's slash commands that only manage the session.
constexpr std::array<std::string_view, 11> kJcShellSession = {
    "terminal", "term",    "atr",       "echo",  "close",    "timer",
    "mode",     "set-var", "list-vars", "error", "cap-info",
};

// The comparison is exact, including case. N is deduced, so one function serves lists of different
// lengths.
template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// The dialect a line belongs to when it tells, or nullopt for lines any dialect may hold (blank,
// comments) and lines none has.
std::optional<Dialect> tellingDialect(std::string_view text) {
  const size_t at = skipSpaces(text, 0);
  // Comments have to be ruled out before the test for a single slash further down, which marks a
  // JCShell command.
  if (at == text.size() || text[at] == '#' || startsWith(text, at, "//")) return std::nullopt;
  if (startsWith(text, at, "A>>") || startsWith(text, at, "A<<") || startsWith(text, at, "SCard") ||
      startsWith(text, at, "[DEBUG]") || startsWith(text, at, "[INFO]") ||
      startsWith(text, at, "[TRACE]") || startsWith(text, at, "[WARN]") ||
      startsWith(text, at, "[ERROR]")) {
    return Dialect::kGpTrace;
  }
  if (text[at] == '>' || text[at] == '<' || startsWith(text, at, "Using ") ||
      startsWith(text, at, "Reading commands from") || startsWith(text, at, "No reader given")) {
    return Dialect::kScriptorLog;
  }
  // The letter after the slash is required, so a path-like or stray slash followed by something
  // else does not decide the dialect.
  if (text[at] == '/' && at + 1 < text.size() &&
      std::isalpha(static_cast<unsigned char>(text[at + 1]))) {
    return Dialect::kJcShell;
  }
  const std::string_view word = wordAt(text, at);
  // The commands in kGpShellApdus tell nothing here: names such as "install" or "delete" also
  // serve as bare JCShell commands, so another line has to decide.
  if (word == "send_apdu" || word == "send_apdu_nostop" || contains(kGpShellSession, word)) {
    return Dialect::kGpShell;
  }
  const std::string_view rest = trimmedEnd(text.substr(at));
  if (equalsIgnoringCase(rest, "reset")) return Dialect::kScriptorScript;
  const size_t comment = rest.find('#');
  // A trailing '#' comment is cut off first. Without one, comment is npos and the whole rest is
  // tested.
  if (isHexText(rest.substr(0, comment))) return Dialect::kScriptorScript;
  return std::nullopt;
}

// Reads lines one after another into the transcript it was given. It keeps a reference and a
// pointer, so both targets must outlive it. After a failure the transcript still holds the entries
// read before it, and the caller has to discard them.
class Reader {
 public:
  Reader(Transcript& out, TextError* error) : out_(out), error_(error) {}

  bool read(const Line& line) {
    const std::string_view text = line.text;
    const size_t at = skipSpaces(text, 0);
    // Blank and '#' lines pass in every dialect. Lines starting with "//" do not: the GPShell and
    // JCShell methods accept them themselves.
    if (at == text.size() || text[at] == '#') return true;
    switch (out_.dialect) {
      case Dialect::kScriptorScript:
        return scriptorScript(line, at);
      case Dialect::kScriptorLog:
        return scriptorLog(line, at);
      case Dialect::kGpTrace:
        return gpTrace(line, at);
      case Dialect::kGpShell:
        return gpShell(line, at);
      case Dialect::kJcShell:
        return jcShell(line, at);
    }
    return false;
  }

  size_t decidedBy = 0;  // the line that told the dialect

 private:
  bool entry(Kind kind, const Line& line, size_t from, size_t to) {
    // Built aside and moved into the list once its hex is complete, so a bad line leaves no
    // partial entry.
    TranscriptEntry entry{kind, line.number, {}, {}};
    if (!readHex(line, from, to, entry, error_)) return false;
    // parseHex accepts an empty text, so a marker with nothing after it has to be caught here.
    if (entry.bytes.empty()) return fail(line, from, "no hex after the line's marker");
    out_.entries.push_back(std::move(entry));
    return true;
  }

  // Takes a position counted from 0 and stores a column counted from 1.
  bool fail(const Line& line, size_t at, std::string message) {
    *error_ = {line.number, at + 1, std::move(message)};
    return false;
  }

  // A line of another dialect, or of none, in this one.
  bool foreign(const Line& line, size_t at) {
    // Asks what the line would be by itself, so the message can name both dialects and the line
    // that settled the first: a "/send" line in a GPShell script is reported as a line of a
    // JCShell script.
    const std::optional<Dialect> other = tellingDialect(line.text);
    const std::string reading = std::string("the text reads as ") + dialectName(out_.dialect) +
                                " (line " + std::to_string(decidedBy) + ")";
    if (other && *other != out_.dialect) {
      return fail(line, at, std::string("a line of ") + dialectName(*other) + "; " + reading);
    }
    return fail(line, at, "a line of none of the known forms; " + reading);
  }

  void note(const Line& line, std::string message) {
    out_.notes.push_back({line.number, std::move(message)});
  }

  bool scriptorScript(const Line& line, size_t at) {
    const std::string_view rest = trimmedEnd(line.text.substr(at));
    if (equalsIgnoringCase(rest, "reset")) {
      note(line, "reset skipped: a package holds commands only");
      return true;
    }
    size_t end = line.text.find('#', at);
    if (end == std::string_view::npos) end = line.text.size();
    // Only a line that clearly belongs to another dialect is called foreign. Other text goes on to
    // the hex reader, which points at the exact character: "00 A4 0G" fails at column 8, on the G.
    if (!isHexText(line.text.substr(at, end - at)) && tellingDialect(line.text)) {
      return foreign(line, at);
    }
    return entry(Kind::kCommand, line, at, end);
  }

  bool scriptorLog(const Line& line, size_t at) {
    const std::string_view text = line.text;
    if (text[at] == '>') {
      const size_t from = skipSpaces(text, at + 1);
      // Tested before the hex is read, since "reset" would otherwise fail as a bad digit. It
      // leaves a note because the user may expect it to be carried out.
      if (equalsIgnoringCase(trimmedEnd(text.substr(from)), "reset")) {
        note(line, "reset skipped: a package holds commands only");
        return true;
      }
      return entry(Kind::kCommand, line, from, text.size());
    }
    if (text[at] == '<') {
      const size_t from = skipSpaces(text, at + 1);
      if (startsWith(text, from, "OK:")) {  // the answer to a reset: the card's ATR
        // Counted as skipped and not stored as a response, because no command in the list belongs
        // to it.
        ++out_.skipped;
        return true;
      }
      // scriptor follows the status word with " : " and its meaning.
      size_t end = text.find(" : ", from);
      // The spaces are part of the mark: a colon alone may also separate bytes. Without the cut,
      // the words after it would be read as hex and fail.
      if (end == std::string_view::npos) end = text.size();
      return entry(Kind::kResponse, line, from, end);
    }
    if (startsWith(text, at, "Using ") || startsWith(text, at, "Reading commands from") ||
        startsWith(text, at, "No reader given") || startsWith(text, at, "Trying T=")) {
      ++out_.skipped;
      return true;
    }
    return foreign(line, at);
  }

  // "A>> T=1 (4+0008) 80500000 08 EC255ADBCDB6C751 00" and "A<< (0018+2) (26ms) 6F10 9000".
  bool gpTrace(const Line& line, size_t at) {
    const std::string_view text = line.text;
    // The two directions share the code below; this flag decides whether a "T=" word is expected
    // and how many groups in parentheses may follow.
    const bool command = startsWith(text, at, "A>>");
    if (command || startsWith(text, at, "A<<")) {
      size_t from = skipSpaces(text, at + 3);
      // Skips the protocol word, such as "T=1", when there is one.
      if (command && startsWith(text, from, "T=")) {
        while (from < text.size() && !isSpace(text[from])) ++from;
        from = skipSpaces(text, from);
      }
      // The counts in parentheses, and for an answer the time it took.
      for (int group = 0; group < (command ? 1 : 2) && from < text.size() && text[from] == '(';
           ++group) {
        // Both groups are optional. In "A<< (0018+2) (26ms) 6F10 9000" two rounds move from to the
        // 6F; for a command one round is enough, and a second '(' would fail as hex.
        const size_t close = text.find(')', from);
        if (close == std::string_view::npos) return fail(line, from, "'(' without its ')'");
        from = skipSpaces(text, close + 1);
      }
      return entry(command ? Kind::kCommand : Kind::kResponse, line, from, text.size());
    }
    // Log lines of the tool carry no APDU, so they are counted and dropped whatever they say.
    if (text[at] == '[' || startsWith(text, at, "SCard")) {
      ++out_.skipped;
      return true;
    }
    return foreign(line, at);
  }

  bool gpShell(const Line& line, size_t at) {
    const std::string_view text = line.text;
    if (startsWith(text, at, "//")) return true;
    const std::string_view word = wordAt(text, at);
    if (word == "send_apdu" || word == "send_apdu_nostop") {
      size_t from = at + word.size();
      // Walks the arguments word by word until it meets -APDU in either case, so other options may
      // stand before it. Every round consumes at least one character, which guarantees that the
      // loop ends.
      while (true) {
        from = skipSpaces(text, from);
        if (from >= text.size()) {
          // The position is the end of the line, so the column points just past the last
          // character, where the option is missing.
          return fail(line, text.size(),
                      word == "send_apdu" ? "send_apdu without -APDU HEX"
                                          : "send_apdu_nostop without -APDU HEX");
        }
        size_t end = from;
        while (end < text.size() && !isSpace(text[end])) ++end;
        if (equalsIgnoringCase(text.substr(from, end - from), "-APDU")) {
          const size_t hex = skipSpaces(text, end);
          size_t hexEnd = hex;
          while (hexEnd < text.size() && !isSpace(text[hexEnd])) ++hexEnd;
          // The APDU is one word here, and whatever follows the next space is ignored. Hex with
          // spaces inside would therefore be taken only up to the first space.
          return entry(Kind::kCommand, line, hex, hexEnd);
        }
        from = end;
      }
    }
    if (contains(kGpShellSession, word)) {
      ++out_.skipped;
      return true;
    }
    if (contains(kGpShellApdus, word)) {
      // This is an error and not a skip: dropping the line would yield a list that lacks commands
      // the script sends.
      return fail(line, at,
                  "GPShell's " + std::string(word) +
                      " makes APDUs of its own; write them out as send_apdu -APDU HEX lines");
    }
    return foreign(line, at);
  }

  bool jcShell(const Line& line, size_t at) {
    const std::string_view text = line.text;
    if (startsWith(text, at, "//")) return true;
    if (text[at] != '/') {
      const std::string_view word = wordAt(text, at);
      // A bare word that tells no dialect is taken as a JCShell command that builds its own APDUs.
      // A line that does tell, such as plain hex, is reported as foreign instead.
      if (!word.empty() && !tellingDialect(text)) {
        return fail(line, at,
                    "JCShell's " + std::string(word) +
                        " makes APDUs of its own; write them out as /send HEX lines");
      }
      return foreign(line, at);
    }
    const std::string_view word = wordAt(text, at + 1);
    if (word == "send") {
      size_t from = skipSpaces(text, at + 1 + word.size());
      size_t end = text.size();
      if (from < end && text[from] == '"') {  // a quoted APDU
        const size_t close = text.find('"', from + 1);
        if (close == std::string_view::npos) return fail(line, from, "'\"' without its partner");
        // Ends the hex at the closing quote, so text after it is ignored. Without quotes the hex
        // runs to the end of the line, and spaces between bytes are allowed.
        end = close;
        ++from;
      }
      return entry(Kind::kCommand, line, from, end);
    }
    if (word == "reset") {
      note(line, "/reset skipped: a package holds commands only");
      return true;
    }
    if (word == "card") {
      // A note and not just a count, because leaving out the selection changes what the card sees
      // when the remaining commands are sent.
      note(line,
           "/card skipped: it resets the card and selects the card manager by itself; the package "
           "holds only the commands of /send lines");
      return true;
    }
    if (contains(kJcShellSession, word)) {
      ++out_.skipped;
      return true;
    }
    // Unknown slash commands fail, since they may stand for APDUs that the list would then lack.
    return fail(line, at,
                "JCShell's /" + std::string(word) +
                    " is not read here; write the APDUs it stands for as /send HEX lines");
  }

  Transcript& out_;
  TextError* error_;
};

// Numbers lines from 1 and counts blank ones. A final '\n' adds no empty line after it, and the
// views share the caller's text instead of copying it.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({++number, line});
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Each name carries its article, because it is placed in running text by both the error messages
// and describeTranscript.
const char* dialectName(Dialect dialect) {
  switch (dialect) {
    case Dialect::kScriptorScript:
      return "a scriptor script";
    case Dialect::kScriptorLog:
      return "a scriptor session log";
    case Dialect::kGpTrace:
      return "a gp -d trace";
    case Dialect::kGpShell:
      return "a GPShell script";
    case Dialect::kJcShell:
      return "a JCShell script";
  }
  return "";
}

// Counts by walking the entries each time, so the result cannot fall out of step with the list.
size_t Transcript::count(TranscriptEntry::Kind kind) const {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                           [kind](const auto& e) { return e.kind == kind; }));
}

std::optional<Transcript> readTranscript(std::string_view text, TextError* error) {
  const std::vector<Line> lines = splitLines(text);
  Transcript transcript;
  Reader reader(transcript, error);
  for (const Line& line : lines) {
    // The first telling line wins. A later line of another dialect does not change the choice; it
    // fails in Reader as foreign.
    if (const std::optional<Dialect> dialect = tellingDialect(line.text)) {
      transcript.dialect = *dialect;
      reader.decidedBy = line.number;
      break;
    }
  }
  // Lines count from 1, so 0 means that no line has decided.
  if (reader.decidedBy == 0) {
    // Nothing tells: blank and comment lines only, or a first line of no known form.
    for (const Line& line : lines) {
      const size_t at = skipSpaces(line.text, 0);
      if (at == line.text.size() || line.text[at] == '#' || startsWith(line.text, at, "//")) {
        continue;
      }
      // The dialect keeps its initial value, and this line is the one error messages name as the
      // reason for it.
      reader.decidedBy = line.number;
      break;
    }
  }
  for (const Line& line : lines) {
    // The error is already filled in by the reader, and the entries gathered so far are dropped
    // with the transcript.
    if (!reader.read(line)) return std::nullopt;
  }
  // A text of nothing but blank and '#' lines arrives here with no entries; that is not an error,
  // so callers that need a command have to check the count.
  return transcript;
}

// Gives a one-line summary such as "a GPShell script: 3 commands; 2 other lines skipped".
// Responses and skipped lines are named only when there are some. Lines that left a note, such as
// a reset, are not part of the skipped count.
std::string describeTranscript(const Transcript& transcript) {
  const size_t commands = transcript.count(Kind::kCommand);
  const size_t responses = transcript.count(Kind::kResponse);
  std::string text =
      std::string(dialectName(transcript.dialect)) + ": " + plural(commands, "command", "commands");
  if (responses != 0) text += ", " + plural(responses, "response", "responses");
  if (transcript.skipped != 0) {
    text += "; " + plural(transcript.skipped, "other line", "other lines") + " skipped";
  }
  return text;
}

}  // namespace ccm
