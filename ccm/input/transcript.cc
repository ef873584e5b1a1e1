#include "input/transcript.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "input/hex.h"
#include "input/text_lines.h"
#include "input/words.h"

namespace ccm {
namespace {

using Kind = TranscriptEntry::Kind;

// The skipped lines kept for a listing; more are counted, not kept.
constexpr size_t kSkippedLinesKept = 10000;

using Line = TextLine;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Answers text.size() when nothing but spaces is left, so callers compare with the size before
// they index.
size_t skipSpaces(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
  return at <= text.size() && text.substr(at).substr(0, prefix.size()) == prefix;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (equalsIgnoringCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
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

// The run of characters other than spaces at `at`.
std::string_view tokenAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && !isSpace(text[end])) ++end;
  return text.substr(at, end - at);
}

std::string_view trimmedEnd(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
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

// Bytes of two digits, one space between them, up to the first run of two spaces or the end: the
// hex column of a hex dump ("6F 10 84 08    o..."), whose ASCII column may hold digits too.
struct DumpRow {
  size_t end;  // just past the last byte's digits
  bool ok;     // at least one byte, and nothing but bytes before `end`
};

DumpRow dumpRow(std::string_view text, size_t at) {
  size_t p = at;
  bool any = false;
  while (p + 1 < text.size() && hexDigitValue(text[p]) >= 0 && hexDigitValue(text[p + 1]) >= 0) {
    any = true;
    p += 2;
    if (p < text.size() && text[p] == ' ' && p + 1 < text.size() && text[p + 1] != ' ') {
      ++p;
      continue;
    }
    break;
  }
  const bool clean = p == text.size() || (p + 1 < text.size() && text[p] == ' ' &&
                                          text[p + 1] == ' ') ||
                     (p + 1 == text.size() && text[p] == ' ');
  return {p, any && clean};
}

// GPShell's commands: those that only manage the session, and those that make APDUs of their own
// (which a package cannot take from the script: they depend on the tool's state and keys).
constexpr std::array<std::string_view, 16> kGpShellSession = {
    "mode_201",        "mode_211",          "mode_220",      "enable_trace",
    "enable_timer",    "establish_context", "release_context", "card_connect",
    "card_disconnect", "open_sc",           "close_sc",      "list_readers",
    "gemXpressoPro",   "card_reset",        "visa_key_derivation", "emv_cps11_key_derivation",
};
constexpr std::array<std::string_view, 21> kGpShellApdus = {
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
    "get_extended_card_resources_information",
    "set_status",
    "get_cplc_data",
    "delete_key",
    "install_for_personalization",
    "install_for_extradition",
    "put_delegated_management_keys",
    "send_apdu_sc",
    "install_for_registry_update",
};

// JCShell's slash commands that only manage the session, and its commands that make APDUs of their
// own (card manager commands, typed without a slash).
constexpr std::array<std::string_view, 20> kJcShellSession = {
    "terminal", "term",     "echo",      "close",   "timer",    "mode",    "set-var",
    "list-vars", "error",   "cap-info",  "open",    "powerup",  "powerdown", "version",
    "help",     "exit",     "identify",  "readers", "log",      "unset-var",
};
constexpr std::array<std::string_view, 17> kJcShellApdus = {
    "upload",  "install",     "delete",     "set-key",    "init-update", "ext-auth",
    "auth",    "card-info",   "get-cplc",   "get-data",   "put-keyset",  "put-keys",
    "set-state", "get-status", "lock",      "unlock",     "get-status-all",
};

// The comparison is exact, including case. N is deduced, so one function serves lists of different
// lengths.
template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// A JCShell prompt before a typed command ("cm>  /send ...", "> /card"): the command's start, or
// npos. Only with a command after it: "> 00 A4 ..." is a scriptor session line.
size_t afterJcShellPrompt(std::string_view text, size_t at) {
  size_t p = at;
  while (p < text.size() && (std::isalnum(static_cast<unsigned char>(text[p])) || text[p] == '_' ||
                             text[p] == '-')) {
    ++p;
  }
  if (p >= text.size() || text[p] != '>' || p + 1 >= text.size() || !isSpace(text[p + 1])) {
    return std::string_view::npos;
  }
  const size_t command = skipSpaces(text, p + 1);
  if (command < text.size() && text[command] == '/' && command + 1 < text.size() &&
      std::isalpha(static_cast<unsigned char>(text[command + 1]))) {
    return command;
  }
  if (p > at && (contains(kJcShellApdus, wordAt(text, command)) ||
                 isHexText(trimmedEnd(text.substr(command))))) {
    return command;
  }
  return std::string_view::npos;
}

bool isGpLogLine(std::string_view text, size_t at) {
  for (const std::string_view level : {"[DEBUG]", "[INFO]", "[TRACE]", "[WARN]", "[ERROR]"}) {
    if (startsWith(text, at, level)) return true;
  }
  // SLF4J's simple logger, as older versions print: "[main] WARN pro.javacard.gp.GPData - ...".
  return startsWith(text, at, "[main] ");
}

// The dialect a line belongs to when it tells, or nullopt for lines any dialect may hold (blank,
// comments) and lines no form claims for itself.
std::optional<Dialect> tellingDialect(std::string_view text) {
  const size_t at = skipSpaces(text, 0);
  if (at == text.size() || text[at] == '#' || startsWith(text, at, "//")) return std::nullopt;
  if (startsWith(text, at, "A>>") || startsWith(text, at, "A<<") ||
      startsWith(text, at, "SCardConnect(") || startsWith(text, at, "SCardBeginTransaction(") ||
      startsWith(text, at, "GlobalPlatformPro ") || isGpLogLine(text, at)) {
    return Dialect::kGpTrace;
  }
  if (startsWith(text, at, "=> ") || startsWith(text, at, "<= ") ||
      afterJcShellPrompt(text, at) != std::string_view::npos) {
    return Dialect::kJcShell;
  }
  if (text[at] == '>' || text[at] == '<' || startsWith(text, at, "Using T=") ||
      startsWith(text, at, "Using given card reader:") ||
      startsWith(text, at, "Reading commands from STDIN") ||
      startsWith(text, at, "No reader given:")) {
    return Dialect::kScriptorLog;
  }
  if (text[at] == '/' && at + 1 < text.size() &&
      std::isalpha(static_cast<unsigned char>(text[at + 1]))) {
    return Dialect::kJcShell;
  }
  if (startsWith(text, at, "Command --> ") || startsWith(text, at, "Response <-- ")) {
    return Dialect::kGpShell;
  }
  const std::string_view word = wordAt(text, at);
  if (word == "send_apdu" || word == "send_apdu_nostop" || contains(kGpShellSession, word) ||
      (word == "select" && containsIgnoringCase(text, "-aid"))) {
    return Dialect::kGpShell;
  }
  const std::string_view rest = trimmedEnd(text.substr(at));
  const std::string_view code = trimmedEnd(rest.substr(0, rest.find('#')));
  if (equalsIgnoringCase(code, "reset") || equalsIgnoringCase(code, "exit")) {
    return Dialect::kScriptorScript;
  }
  std::string_view hex = rest.substr(0, rest.find('#'));
  if (!hex.empty() && trimmedEnd(hex).back() == '\\') hex = trimmedEnd(hex).substr(0, trimmedEnd(hex).size() - 1);
  if (isHexText(hex)) return Dialect::kScriptorScript;
  return std::nullopt;
}

std::string ordinal(size_t n) {
  const size_t lastTwo = n % 100;
  const char* suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

class Reader {
 public:
  Reader(Transcript& out, TextError* error, const TranscriptOptions& options)
      : out_(out), error_(error), options_(options) {}

  bool read(const Line& line) {
    if (stopped_) {
      skip(line);
      return true;
    }
    const std::string_view text = line.text;
    const size_t at = skipSpaces(text, 0);
    // ccm send marks the APDUs it added in the forms it writes.
    if ((out_.dialect == Dialect::kScriptorLog || out_.dialect == Dialect::kGpTrace) &&
        startsWith(text, at, kAddedMark)) {
      addedMark_ = true;
      return true;
    }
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

  // finish checks what the last lines left open.
  bool finish() {
    if (!flushTrace()) return false;
    if (echo_) return foreignAt(echo_->line, echo_->column);
    if (scriptorContinued_) {
      return fail(scriptorContinued_->line, scriptorContinued_->column,
                  "the command continues ('\\' at the end of its line) past the end of the text");
    }
    return true;
  }

  size_t decidedBy = 0;  // the line that told the dialect

 private:
  struct Place {
    size_t line;
    size_t column;  // from 0
  };

  bool fail(size_t line, size_t column, std::string message) {
    *error_ = {line, column + 1, std::move(message), false};
    return false;
  }
  bool fail(const Line& line, size_t at, std::string message) {
    return fail(line.number, at, std::move(message));
  }

  std::string reading() const {
    return std::string("the text reads as ") + dialectName(out_.dialect) + " (line " +
           std::to_string(decidedBy) + ")";
  }

  // A line of another dialect, or of none, in this one.
  bool foreign(const Line& line, size_t at) {
    const std::optional<Dialect> other = tellingDialect(line.text);
    if (other && *other != out_.dialect) {
      return fail(line, at, std::string("a line of ") + dialectName(*other) + "; " + reading());
    }
    return fail(line, at, "a line of none of the known forms; " + reading());
  }
  bool foreignAt(size_t line, size_t column) {
    return fail(line, column,
                std::string("a line of ") + dialectName(Dialect::kScriptorScript) + "; " +
                    reading());
  }

  // skip counts a line of the form that is neither command nor answer, unless it belongs to
  // another form.
  bool skipOrForeign(const Line& line, size_t at) {
    const std::optional<Dialect> other = tellingDialect(line.text);
    if (other && *other != out_.dialect) return foreign(line, at);
    skip(line);
    return true;
  }

  void skip(const Line& line) {
    ++out_.skippedCount;
    if (out_.skipped.size() < kSkippedLinesKept) {
      out_.skipped.push_back({line.number, std::string(line.text.substr(0, kSkippedTextKept))});
    }
  }

  void note(const Line& line, std::string message) {
    out_.notes.push_back({line.number, std::move(message)});
  }

  // The hex of text[from, to) in the forms people paste, appended to `entry`.
  bool appendHex(TranscriptEntry& entry, const Line& line, size_t from, size_t to) {
    HexError hexError;
    std::vector<size_t> columns;
    std::optional<Bytes> bytes = parseHex(line.text.substr(from, to - from), &hexError, &columns);
    if (!bytes) {
      *error_ = {line.number, from + hexError.column, std::move(hexError.message), false};
      return false;
    }
    entry.bytes.insert(entry.bytes.end(), bytes->begin(), bytes->end());
    for (const size_t column : columns) {
      entry.columns.push_back(from + column);
      entry.lines.push_back(line.number);
    }
    return true;
  }

  // A dump row's bytes (see dumpRow), appended to `entry`.
  void appendRow(TranscriptEntry& entry, const Line& line, size_t from, size_t end) {
    for (size_t p = from; p + 1 < end; p += 3) {
      entry.bytes.push_back(
          static_cast<uint8_t>(hexDigitValue(line.text[p]) * 16 + hexDigitValue(line.text[p + 1])));
      entry.columns.push_back(p + 1);
      entry.lines.push_back(line.number);
    }
  }

  // add takes `entry` into the transcript: a command counts against the limit; an APDU after the
  // added mark is the tool's own.
  bool add(TranscriptEntry entry, const Line& line, size_t at) {
    if (entry.bytes.empty()) return fail(line, at, "no hex after the line's marker");
    if (entry.kind == Kind::kCommand && addedMark_) entry.kind = Kind::kAdded;
    if (entry.kind != Kind::kResponse) addedMark_ = false;
    if (entry.kind == Kind::kCommand && counts(Kind::kCommand) == options_.maxCommands) {
      // Where the command begins (a command continued over lines begins on an earlier one).
      return fail(entry.line, entry.columns.front() - 1,
                  "the " + ordinal(options_.maxCommands + 1) +
                      " command; the command list holds at most " +
                      std::to_string(options_.maxCommands));
    }
    ++counts(entry.kind);
    if (entry.kind == Kind::kCommand || options_.keepExchange) {
      out_.entries.push_back(std::move(entry));
    }
    return true;
  }

  size_t& counts(Kind kind) { return out_.counted[static_cast<size_t>(kind)]; }

  // The entry still open for continuation lines, if it was kept.
  TranscriptEntry* lastKept(Kind kind) {
    if (out_.entries.empty() || out_.entries.back().kind != kind) return nullptr;
    return &out_.entries.back();
  }

  // ---- scriptor: a script, and the log of a run.

  bool scriptorScript(const Line& line, size_t at) {
    const std::string_view text = line.text;
    if (at == text.size()) return true;
    if (text[at] == '#') return true;
    const std::string_view code = trimmedEnd(text.substr(at, text.find('#', at) - at));
    if (equalsIgnoringCase(code, "exit")) {
      // scriptor stops at the line that says "exit".
      note(line, "scriptor stops reading here (the line says \"exit\"); the lines after it are "
                 "not sent");
      stopped_ = true;
      return true;
    }
    if (equalsIgnoringCase(code, "reset")) {
      note(line, "reset skipped: a package holds commands only");
      return true;
    }
    size_t end = text.find('#', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view body = trimmedEnd(text.substr(at, end - at));
    const bool continues = !body.empty() && body.back() == '\\';
    const size_t hexEnd = at + body.size() - (continues ? 1 : 0);
    if (!isHexText(text.substr(at, hexEnd - at)) && tellingDialect(text)) {
      return foreign(line, at);
    }
    TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
    if (scriptorContinued_) {
      entry = std::move(scriptorContinued_->entry);
      scriptorContinued_.reset();
    }
    if (!appendHex(entry, line, at, hexEnd)) return false;
    if (continues) {
      scriptorContinued_ = Continued{std::move(entry), line.number, hexEnd};
      return true;
    }
    return add(std::move(entry), line, at);
  }

  bool scriptorLog(const Line& line, size_t at) {
    const std::string_view text = line.text;
    if (at == text.size() || text[at] == '#') return true;
    // An answer of more than 16 bytes goes on over the next lines, 16 bytes a line.
    if (answerGoesOn_ && text[at] != '>' && text[at] != '<') {
      const size_t meaning = text.find(" : ", at);
      const size_t end = meaning == std::string_view::npos ? text.size() : meaning;
      if (isHexText(text.substr(at, end - at))) {
        TranscriptEntry continued{Kind::kResponse, line.number, {}, {}, {}};
        if (!appendHex(continued, line, at, end)) return false;
        if (TranscriptEntry* answer = lastKept(Kind::kResponse)) {
          answer->bytes.insert(answer->bytes.end(), continued.bytes.begin(), continued.bytes.end());
          answer->columns.insert(answer->columns.end(), continued.columns.begin(),
                                 continued.columns.end());
          answer->lines.insert(answer->lines.end(), continued.lines.begin(), continued.lines.end());
        }
        answerGoesOn_ = meaning == std::string_view::npos && continued.bytes.size() == 16;
        return true;
      }
    }
    answerGoesOn_ = false;
    if (text[at] == '>') {
      const size_t from = skipSpaces(text, at + 1);
      if (equalsIgnoringCase(trimmedEnd(text.substr(from)), "reset")) {
        note(line, "reset skipped: a package holds commands only");
        return true;
      }
      TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
      if (!appendHex(entry, line, from, text.size())) return false;
      // Run from a file, scriptor first echoes the line it read: the echo is this command.
      if (echo_) {
        if (echo_->bytes != entry.bytes || echoGoesOn_) {
          return foreignAt(echo_->line, echo_->column);
        }
        echo_.reset();
      }
      return add(std::move(entry), line, from);
    }
    if (text[at] == '<') {
      if (echo_) return foreignAt(echo_->line, echo_->column);
      const size_t from = skipSpaces(text, at + 1);
      if (startsWith(text, from, "OK:")) {  // the answer to a reset: the card's ATR
        HexError ignored;
        if (const std::optional<Bytes> atr = parseHex(text.substr(from + 3), &ignored)) {
          out_.info.atr = *atr;
        }
        skip(line);
        return true;
      }
      if (startsWith(text, from, "KO:")) {  // a reset that failed
        skip(line);
        return true;
      }
      // scriptor follows the status word with " : " and its meaning.
      const size_t meaning = text.find(" : ", from);
      const size_t end = meaning == std::string_view::npos ? text.size() : meaning;
      TranscriptEntry entry{Kind::kResponse, line.number, {}, {}, {}};
      if (!appendHex(entry, line, from, end)) return false;
      answerGoesOn_ = meaning == std::string_view::npos && entry.bytes.size() == 16;
      return add(std::move(entry), line, from);
    }
    // What scriptor prints besides the exchange: which reader and protocol, where the commands
    // come from, and its own errors ("Can't get info: ...").
    for (const std::string_view protocol : {"Using T=0 protocol", "Using T=1 protocol"}) {
      if (startsWith(text, at, protocol)) out_.info.protocol = protocol.substr(6, 3);
    }
    for (const std::string_view reader : {"Using given card reader: ", "No reader given: using "}) {
      if (startsWith(text, at, reader)) {
        out_.info.reader = std::string(trimmedEnd(text.substr(at + reader.size())));
      }
    }
    // Run from a file, scriptor echoes each line it reads before it acts on it: an echoed
    // command is followed by its "> " line (a line ending in '\\' goes on in the next one).
    const std::string_view rest = trimmedEnd(text.substr(at));
    const bool continues = !rest.empty() && rest.back() == '\\';
    const std::string_view hex = continues ? rest.substr(0, rest.size() - 1) : rest;
    if (isHexText(hex)) {
      HexError hexError;
      std::optional<Bytes> bytes = parseHex(hex, &hexError);
      if (!bytes) return fail(line, at + hexError.column - 1, std::move(hexError.message));
      if (echo_ && !echoGoesOn_) return foreignAt(echo_->line, echo_->column);
      if (!echo_) echo_ = Echo{line.number, at, {}};
      echo_->bytes.insert(echo_->bytes.end(), bytes->begin(), bytes->end());
      echoGoesOn_ = continues;
      skip(line);
      return true;
    }
    if (echo_) return foreignAt(echo_->line, echo_->column);
    const std::string_view code = trimmedEnd(rest.substr(0, rest.find('#')));
    if (equalsIgnoringCase(code, "reset") || equalsIgnoringCase(code, "exit")) {
      skip(line);
      return true;
    }
    return skipOrForeign(line, at);
  }

  // ---- gp -d -v

  // "A>> T=1 (4+0008) 80500000 08 EC255ADBCDB6C751 00" and "A<< (0018+2) (26ms) 6F10 9000".
  bool gpTrace(const Line& line, size_t at) {
    const std::string_view text = line.text;
    if (at == text.size() || text[at] == '#') return true;
    const bool command = startsWith(text, at, "A>>");
    if (command || startsWith(text, at, "A<<")) {
      size_t from = skipSpaces(text, at + 3);
      if (command && startsWith(text, from, "T=")) {
        out_.info.protocol = std::string(tokenAt(text, from));
        from = skipSpaces(text, from + tokenAt(text, from).size());
      }
      // The lengths in parentheses, and for an answer the time it took.
      for (int group = 0; group < (command ? 1 : 2) && from < text.size() && text[from] == '(';
           ++group) {
        const size_t close = text.find(')', from);
        if (close == std::string_view::npos) return fail(line, from, "'(' without its ')'");
        from = skipSpaces(text, close + 1);
      }
      TranscriptEntry entry{command ? Kind::kCommand : Kind::kResponse, line.number, {}, {}, {}};
      if (!appendHex(entry, line, from, text.size())) return false;
      return add(std::move(entry), line, from);
    }
    if (startsWith(text, at, "Reader: ")) {
      out_.info.reader = std::string(trimmedEnd(text.substr(at + 8)));
    } else if (startsWith(text, at, "ATR: ")) {
      HexError ignored;
      if (const std::optional<Bytes> atr = parseHex(text.substr(at + 5), &ignored)) {
        out_.info.atr = *atr;
      }
    } else if (startsWith(text, at, "SCardConnect(\"")) {
      // SCardConnect("Reader", T=*) -> T=1, 3B8F8001...
      const size_t close = text.find("\", ", at + 14);
      if (close != std::string_view::npos) {
        out_.info.reader = std::string(text.substr(at + 14, close - at - 14));
      }
      const size_t arrow = text.find(") -> ", at);
      if (arrow != std::string_view::npos) {
        const size_t protocol = arrow + 5;
        const size_t comma = text.find(", ", protocol);
        if (comma != std::string_view::npos) {
          out_.info.protocol = std::string(text.substr(protocol, comma - protocol));
          HexError ignored;
          if (const std::optional<Bytes> atr = parseHex(text.substr(comma + 2), &ignored)) {
            out_.info.atr = *atr;
          }
        }
      }
    }
    return skipOrForeign(line, at);
  }

  // ---- GPShell: a script, or a run with its trace

  // Options of a GPShell command: "-NAME VALUE", names in any case.
  static std::optional<std::pair<size_t, std::string_view>> option(std::string_view text,
                                                                   size_t from,
                                                                   std::string_view name) {
    for (size_t at = skipSpaces(text, from); at < text.size();) {
      const std::string_view token = tokenAt(text, at);
      const size_t next = skipSpaces(text, at + token.size());
      if (token.size() == name.size() + 1 && token[0] == '-' &&
          equalsIgnoringCase(token.substr(1), name)) {
        return std::pair<size_t, std::string_view>{next, tokenAt(text, next)};
      }
      at = next;
    }
    return std::nullopt;
  }

  bool gpShell(const Line& line, size_t at) {
    const std::string_view text = line.text;
    // A trace line pasted from a terminal goes on in the next lines, cut wherever the terminal's
    // width fell, a byte's two digits apart included.
    if (trace_) {
      const std::string_view rest = trimmedEnd(text);
      if (at == 0 && !rest.empty() && rest.find_first_of(" \t") == std::string_view::npos &&
          isHexText(rest)) {
        for (size_t i = 0; i < rest.size(); ++i) {
          trace_->text += rest[i];
          trace_->places.push_back({line.number, i});
        }
        return true;
      }
      if (!flushTrace()) return false;
    }
    if (at == text.size() || text[at] == '#' || startsWith(text, at, "//")) return true;
    // The trace of a run (enable_trace): what crossed, one APDU a line.
    struct TraceLine {
      std::string_view marker;
      std::optional<Kind> kind;  // none: a line of the trace the reader does not take
    };
    const TraceLine kTrace[] = {{"Command --> ", Kind::kSent},
                                {"Wrapped command --> ", std::nullopt},
                                {"Response <-- ", Kind::kResponse},
                                {"Unwrapped response <-- ", std::nullopt}};
    for (const TraceLine& trace : kTrace) {
      if (!startsWith(text, at, trace.marker)) continue;
      if (!trace.kind) skip(line);
      const size_t from = at + trace.marker.size();
      trace_ = PendingTrace{trace.kind, line.number, from, {}, {}};
      const std::string_view hex = trimmedEnd(text.substr(from));
      for (size_t i = 0; i < hex.size(); ++i) {
        trace_->text += hex[i];
        trace_->places.push_back({line.number, from + i});
      }
      return true;
    }
    const std::string_view word = wordAt(text, at);
    if (word == "send_apdu" || word == "send_apdu_nostop") {
      const auto apdu = option(text, at + word.size(), "APDU");
      if (!apdu || apdu->second.empty()) {
        return fail(line, text.size(), std::string(word) + " without -APDU HEX");
      }
      TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
      if (!appendHex(entry, line, apdu->first, apdu->first + apdu->second.size())) return false;
      const auto secure = option(text, at + word.size(), "sc");
      if (secure && secure->second != "0") {
        note(line, std::string(word) + " -sc " + std::string(secure->second) +
                       ": the script sends this APDU in a secure channel; the package carries "
                       "it in the clear, without the channel's MAC or encryption");
      } else if (channelOpen_) {
        note(line, "the script sends this APDU with a secure channel open (open_sc, line " +
                       std::to_string(channelLine_) +
                       "); the package carries it without one: the card sees no channel");
      }
      return add(std::move(entry), line, apdu->first);
    }
    if (word == "select") {
      const auto aid = option(text, at + word.size(), "AID");
      if (!aid || aid->second.empty()) return fail(line, text.size(), "select without -AID AID");
      TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
      if (!appendHex(entry, line, aid->first, aid->first + aid->second.size())) return false;
      return selectByAid(std::move(entry), line, aid->first);
    }
    if (word == "open_sc") {
      channelOpen_ = true;
      channelLine_ = line.number;
    } else if (word == "close_sc" || word == "card_disconnect" || word == "release_context") {
      channelOpen_ = false;
    } else if (word == "card_connect") {
      if (const auto reader = option(text, at + word.size(), "reader")) {
        std::string_view name = reader->second;
        if (!name.empty() && name.front() == '"') {  // a name with spaces, in quotes
          const size_t close = text.find('"', reader->first + 1);
          name = text.substr(reader->first + 1, close == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : close - reader->first - 1);
        }
        out_.info.reader = std::string(name);
      }
    }
    if (contains(kGpShellSession, word)) {
      skip(line);
      return true;
    }
    if (contains(kGpShellApdus, word)) {
      return fail(line, at,
                  "GPShell's " + std::string(word) +
                      " makes APDUs of its own from its session and keys; write them out as "
                      "send_apdu -APDU HEX lines");
    }
    // GPShell knows its commands in lower case only.
    if (word.size() == tokenAt(text, at).size()) {
      std::string lowered(word);
      for (char& c : lowered) c = lower(c);
      if (lowered != word && (lowered == "send_apdu" || lowered == "send_apdu_nostop" ||
                              lowered == "select" || contains(kGpShellSession, lowered) ||
                              contains(kGpShellApdus, lowered))) {
        return fail(line, at,
                    "GPShell has no command " + std::string(word) + " (its commands are lower "
                    "case: " + lowered + ")");
      }
    }
    // What a run prints besides the trace: "* reader name ...", "send_APDU() returns 0x80209000
    // (Success)", and the like. A word of GPShell's kind that is no command of it is a typo.
    if (!word.empty() && word.size() == tokenAt(text, at).size() &&
        word.find('_') != std::string_view::npos &&
        std::all_of(word.begin(), word.end(), [](char c) {
          return std::islower(static_cast<unsigned char>(c)) ||
                 std::isdigit(static_cast<unsigned char>(c)) || c == '_';
        })) {
      return fail(line, at, "GPShell has no command " + std::string(word));
    }
    return skipOrForeign(line, at);
  }

  // flushTrace takes the GPShell trace line under way, its hex joined over its lines.
  bool flushTrace() {
    if (!trace_) return true;
    PendingTrace trace = std::move(*trace_);
    trace_.reset();
    if (!trace.kind) return true;
    if (trace.text.empty()) return fail(trace.line, trace.column, "no hex after the line's marker");
    HexError hexError;
    std::vector<size_t> columns;
    const std::optional<Bytes> bytes = parseHex(trace.text, &hexError, &columns);
    if (!bytes) {
      const auto& place = trace.places[std::min(hexError.column - 1, trace.places.size() - 1)];
      return fail(place.first, place.second, std::move(hexError.message));
    }
    TranscriptEntry entry{*trace.kind, trace.line, *bytes, {}, {}};
    for (const size_t column : columns) {
      entry.lines.push_back(trace.places[column - 1].first);
      entry.columns.push_back(trace.places[column - 1].second + 1);
    }
    return add(std::move(entry), Line{trace.line, {}}, trace.column);
  }

  // SELECT by AID: 00 A4 04 00, Lc, the AID, Le 00 (first or only occurrence, FCI returned).
  bool selectByAid(TranscriptEntry aid, const Line& line, size_t at) {
    if (aid.bytes.empty() || aid.bytes.size() > 16) {
      return fail(
          line, at,
          "an AID has 1 to 16 bytes; this one has " + counted(aid.bytes.size(), "byte", "bytes"));
    }
    TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
    const size_t column = aid.columns.front();
    entry.bytes = {0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(aid.bytes.size())};
    entry.bytes.insert(entry.bytes.end(), aid.bytes.begin(), aid.bytes.end());
    entry.bytes.push_back(0x00);
    // The header, Lc and Le stand where the AID begins; the AID's bytes where they stand.
    entry.columns.assign(5, column);
    entry.columns.insert(entry.columns.end(), aid.columns.begin(), aid.columns.end());
    entry.columns.push_back(aid.columns.back());
    entry.lines.assign(entry.bytes.size(), line.number);
    return add(std::move(entry), line, at);
  }

  // ---- JCShell: a script, or a session with its prompt and trace

  bool jcShell(const Line& line, size_t at) {
    const std::string_view text = line.text;
    if (at == text.size() || text[at] == '#' || startsWith(text, at, "//")) {
      dumpGoesOn_ = false;
      atrGoesOn_ = false;
      return true;
    }
    // The trace: "=> 00 A4 04 00 ...    ascii", "<= 6F 10 ...    ascii", 16 bytes a row, the
    // rows after the first indented.
    const bool sent = startsWith(text, at, "=> ");
    if (sent || startsWith(text, at, "<= ")) {
      const size_t from = skipSpaces(text, at + 3);
      const DumpRow row = dumpRow(text, from);
      if (!row.ok) {
        return fail(line, from, std::string("a trace line without its bytes (") +
                                    (sent ? "=>" : "<=") + " and hex, 16 bytes a row)");
      }
      TranscriptEntry entry{sent ? Kind::kSent : Kind::kResponse, line.number, {}, {}, {}};
      appendRow(entry, line, from, row.end);
      dumpGoesOn_ = true;
      return add(std::move(entry), line, from);
    }
    if ((dumpGoesOn_ || atrGoesOn_) && at > 0) {
      const DumpRow row = dumpRow(text, at);
      if (row.ok) {
        TranscriptEntry more{Kind::kResponse, line.number, {}, {}, {}};
        appendRow(more, line, at, row.end);
        if (atrGoesOn_) {
          out_.info.atr.insert(out_.info.atr.end(), more.bytes.begin(), more.bytes.end());
          skip(line);
        } else if (!out_.entries.empty() && out_.entries.back().kind != Kind::kCommand) {
          TranscriptEntry& last = out_.entries.back();
          last.bytes.insert(last.bytes.end(), more.bytes.begin(), more.bytes.end());
          last.columns.insert(last.columns.end(), more.columns.begin(), more.columns.end());
          last.lines.insert(last.lines.end(), more.lines.begin(), more.lines.end());
        }
        return true;
      }
    }
    dumpGoesOn_ = false;
    atrGoesOn_ = false;
    size_t command = afterJcShellPrompt(text, at);
    if (command == std::string_view::npos) command = at;
    // A line of hex alone is an APDU to send, as /send's is.
    const std::string_view hex = trimmedEnd(text.substr(command, text.find('#', command) - command));
    if (isHexText(hex)) {
      TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
      if (!appendHex(entry, line, command, command + hex.size())) return false;
      return add(std::move(entry), line, command);
    }
    if (text[command] != '/') {
      const std::string_view word = wordAt(text, command);
      if (contains(kJcShellApdus, word)) {
        return fail(line, command,
                    "JCShell's " + std::string(word) +
                        " makes APDUs of its own from its session and keys; write them out as "
                        "/send HEX lines");
      }
      if (startsWith(text, command, "ATR=")) {  // "ATR=3B F9 13 ...    ;.....1."
        const DumpRow row = dumpRow(text, command + 4);
        if (row.ok) {
          TranscriptEntry atr{Kind::kResponse, line.number, {}, {}, {}};
          appendRow(atr, line, command + 4, row.end);
          out_.info.atr = atr.bytes;
          atrGoesOn_ = true;
        }
      }
      return skipOrForeign(line, command);
    }
    const std::string_view word = wordAt(text, command + 1);
    const size_t args = skipSpaces(text, command + 1 + word.size());
    if (word == "send") return jcShellSend(line, args);
    if (word == "select") {
      size_t from = args;
      while (from < text.size() && text[from] == '-') from = skipSpaces(text, from + tokenAt(text, from).size());
      const std::string_view aid = tokenAt(text, from);
      if (aid.empty()) return fail(line, text.size(), "/select without an AID");
      TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
      if (!appendHex(entry, line, from, from + aid.size())) return false;
      return selectByAid(std::move(entry), line, from);
    }
    if (word == "reset" || word == "atr") {
      note(line, "/" + std::string(word) + " skipped: it resets the card; a package holds "
                                           "commands only");
      return true;
    }
    if (word == "card") {
      note(line,
           "/card skipped: it resets the card and selects the card manager by itself; the package "
           "holds only the commands of /send and /select lines");
      return true;
    }
    if (word == "term" || word == "terminal") {
      // "/term "PCSC|Reader Name"": the reader after the driver's name.
      const size_t bar = text.find('|', args);
      if (bar != std::string_view::npos) {
        std::string_view name = trimmedEnd(text.substr(bar + 1));
        if (!name.empty() && name.back() == '"') name.remove_suffix(1);
        out_.info.reader = std::string(name);
      }
    }
    if (contains(kJcShellSession, word)) {
      skip(line);
      return true;
    }
    return fail(line, command,
                "JCShell's /" + std::string(word) +
                    " is not read here; write the APDUs it stands for as /send HEX lines");
  }

  // "/send 80CA9F7F00", "/send "80 CA 9F 7F 00"", "/send 80CA9F7F00 9000": JCShell takes the
  // first word (or the quoted text) as the APDU and what follows as the answer it expects.
  bool jcShellSend(const Line& line, size_t from) {
    const std::string_view text = line.text;
    size_t end;
    size_t after;
    if (from < text.size() && text[from] == '"') {
      const size_t close = text.find('"', from + 1);
      if (close == std::string_view::npos) return fail(line, from, "'\"' without its partner");
      ++from;
      end = close;
      after = skipSpaces(text, close + 1);
      const std::string_view quoted = text.substr(from, end - from);
      const size_t special = quoted.find_first_of("|#");
      if (special != std::string_view::npos) {
        return fail(line, from + special,
                    "JCShell's | (text) and # (length) notations are not read here; write the "
                    "APDU in hex");
      }
    } else {
      end = from + tokenAt(text, from).size();
      after = skipSpaces(text, end);
    }
    TranscriptEntry entry{Kind::kCommand, line.number, {}, {}, {}};
    if (!appendHex(entry, line, from, end)) return false;
    if (after < text.size()) {
      note(line, "/send takes " + toHex(entry.bytes) + " as the APDU and \"" +
                     std::string(trimmedEnd(text.substr(after))) +
                     "\" as the answer it expects; quote the APDU to send it whole");
    }
    return add(std::move(entry), line, from);
  }

  struct Echo {
    size_t line;
    size_t column;
    Bytes bytes;
  };
  struct Continued {
    TranscriptEntry entry;
    size_t line;
    size_t column;
  };

  Transcript& out_;
  TextError* error_;
  const TranscriptOptions& options_;
  bool stopped_ = false;
  bool addedMark_ = false;
  bool answerGoesOn_ = false;
  std::optional<Echo> echo_;
  bool echoGoesOn_ = false;
  std::optional<Continued> scriptorContinued_;
  struct PendingTrace {
    std::optional<Kind> kind;  // none: a trace line that is skipped
    size_t line;
    size_t column;
    std::string text;                                // the hex, over its lines
    std::vector<std::pair<size_t, size_t>> places;  // each character's line and column (from 0)
  };
  std::optional<PendingTrace> trace_;
  bool dumpGoesOn_ = false;
  bool atrGoesOn_ = false;
  bool channelOpen_ = false;
  size_t channelLine_ = 0;
};

// The lines of `text` (input/text_lines.h), held for the readings of them below.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  TextLines walk(text);
  while (const std::optional<Line> line = walk.next()) lines.push_back(*line);
  return lines;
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

size_t Transcript::count(TranscriptEntry::Kind kind) const {
  return counted[static_cast<size_t>(kind)];
}

std::vector<const TranscriptEntry*> Transcript::exchange() const {
  const bool traced = count(Kind::kSent) != 0;
  std::vector<const TranscriptEntry*> crossed;
  for (const TranscriptEntry& entry : entries) {
    const bool apdu = traced ? entry.kind == Kind::kSent : entry.kind != Kind::kSent;
    if (apdu || entry.kind == Kind::kResponse) crossed.push_back(&entry);
  }
  return crossed;
}

std::optional<Transcript> readTranscript(std::string_view text, TextError* error,
                                         const TranscriptOptions& options) {
  const std::vector<Line> lines = splitLines(text);
  Transcript transcript;
  Reader reader(transcript, error, options);
  for (const Line& line : lines) {
    if (const std::optional<Dialect> dialect = tellingDialect(line.text)) {
      transcript.dialect = *dialect;
      reader.decidedBy = line.number;
      break;
    }
  }
  if (reader.decidedBy == 0) {
    // Nothing tells: blank and comment lines only, or a first line of no known form.
    for (const Line& line : lines) {
      const size_t at = skipSpaces(line.text, 0);
      if (at == line.text.size() || line.text[at] == '#' || startsWith(line.text, at, "//")) {
        continue;
      }
      reader.decidedBy = line.number;
      break;
    }
  }
  for (const Line& line : lines) {
    if (!reader.read(line)) return std::nullopt;
  }
  if (!reader.finish()) return std::nullopt;
  return transcript;
}

std::string describeTranscript(const Transcript& transcript) {
  const size_t commands = transcript.count(Kind::kCommand);
  const size_t responses = transcript.count(Kind::kResponse);
  // A script with the trace of its run is that run's output.
  std::string form = dialectName(transcript.dialect);
  if (transcript.count(Kind::kSent) != 0) {
    form = transcript.dialect == Dialect::kGpShell ? "a GPShell run" : "a JCShell session";
  }
  std::string text = form + ": " + counted(commands, "command", "commands");
  if (responses != 0) text += ", " + counted(responses, "response", "responses");
  if (transcript.skippedCount != 0) {
    text += "; " + counted(transcript.skippedCount, "other line", "other lines") + " skipped";
  }
  const CaptureInfo& info = transcript.info;
  std::string about;
  if (!info.reader.empty()) about += "reader " + info.reader;
  if (!info.protocol.empty()) about += (about.empty() ? "" : ", ") + info.protocol;
  if (!info.atr.empty()) about += (about.empty() ? "ATR " : ", ATR ") + toHex(info.atr);
  if (!about.empty()) text += "; " + about;
  return text;
}

}  // namespace ccm
