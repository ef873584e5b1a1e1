#include "cli/help_format.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ccm::cli {
namespace {

// What the value of an option is, by the option's long name, where its type name is CLI11's own.
struct Placeholder {
  std::string_view option;
  std::string_view word;
};
// An option that is missing here and has no type name of its own shows as VALUE.
constexpr Placeholder kPlaceholders[] = {
    {"out", "FILE"},         {"html", "FILE"},     {"commands", "FILE"},
    {"cplc-file", "FILE"},   {"log", "FILE"},      {"cplc", "HEX"},
    {"allow", "CPLC"},       {"signature", "HEX"}, {"ref-date", "YYYY-MM-DD"},
    {"length-form", "FORM"}, {"reader", "NAME"},   {"scenario", "N"},
};

// A colon or bracket gives away a composed name, such as a type with its range.
bool isLibraryTypeName(const std::string& name) {
  return name == "TEXT" || name == "INT" || name == "UINT" || name == "FLOAT" || name == "NUMBER" ||
         name.find_first_of(":[") != std::string::npos;
}

class PlainFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    // A positional's name says what it is ("CODE", "PACKAGE"); a word after it would repeat it.
    if (option->get_positional()) {
      return option->get_expected_max() == CLI::detail::expected_max_vector_size ? " ..." : "";
    }
    const std::string word = valueWord(option);
    std::string text = word.empty() ? "" : " " + word;
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
    if (option->get_required() && !option->get_positional()) text += " (required)";
    return text;
  }
};

// What follows `prefix` in `text`, or "" when text does not begin with it.
std::string after(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
}

// The option or argument an error names before its first ':' (CLI11 writes "--cplc: ...").
std::string named(const std::string& text) {
  const size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(0, colon);
}

}  // namespace

std::string valueWord(const CLI::Option* option) {
  if (option->get_positional() || option->get_type_size() == 0) return "";
  std::string word = option->get_type_name();
  if (word.empty() || !isLibraryTypeName(word)) return word;
  for (const Placeholder& placeholder : kPlaceholders) {
    if (option->check_lname(std::string(placeholder.option))) return std::string(placeholder.word);
  }
  return "VALUE";
}

std::string usageMessage(const CLI::ParseError& error) {
  const std::string text = error.what();
  // The class says which error it is: get_name() may be a subcommand's name instead.
  const auto is = [&error](auto* type) {
    return dynamic_cast<std::remove_pointer_t<decltype(type)> const*>(&error) != nullptr;
  };
  if (is(static_cast<CLI::ExtrasError*>(nullptr))) {
    std::string extras = after(text, "The following argument was not expected: ");
    if (!extras.empty()) return "unexpected argument: " + extras;
    extras = after(text, "The following arguments were not expected: ");
    if (!extras.empty()) {
      // CLI11 lists them last first.
      std::vector<std::string> words;
      for (size_t at = 0; at <= extras.size();) {
        const size_t space = std::min(extras.find(' ', at), extras.size());
        words.insert(words.begin(), extras.substr(at, space - at));
        at = space + 1;
      }
      std::string joined;
      for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
      return "unexpected arguments: " + joined;
    }
  } else if (is(static_cast<CLI::RequiredError*>(nullptr))) {
    const size_t is = text.rfind(" is required");
    if (is != std::string::npos && is + 12 == text.size())
      return text.substr(0, is) + " is missing";
  } else if (is(static_cast<CLI::ArgumentMismatch*>(nullptr))) {
    // "--cplc: 1 required TEXT missing", "Expected exactly 1 arguments to --cplc, got 0", ...
    const size_t to = text.find(" arguments to ");
    const std::string option =
        to != std::string::npos
            ? named(text.substr(to + 14)).substr(0, text.find(',', to) - to - 14)
            : named(text);
    if (!option.empty()) return option + " needs a value";
  } else if (is(static_cast<CLI::ConversionError*>(nullptr))) {
    // "The value X is not an allowed value for NAME", "Could not convert: NAME = X".
    const std::string value = after(text, "The value ");
    const size_t forAt = value.rfind(" is not an allowed value for ");
    if (forAt != std::string::npos) {
      return value.substr(forAt + 29) + ": " + value.substr(0, forAt) + " is not a value it takes";
    }
    const std::string convert = after(text, "Could not convert: ");
    const size_t equals = convert.find(" = ");
    if (equals != std::string::npos) {
      return convert.substr(0, equals) + ": " + convert.substr(equals + 3) +
             " is not a value it takes";
    }
    if (text.find(": too many inputs for a flag") != std::string::npos) {
      return named(text) + " takes no value";
    }
  } else if (is(static_cast<CLI::ExcludesError*>(nullptr))) {
    const size_t excludes = text.find(" excludes ");
    if (excludes != std::string::npos) {
      return text.substr(0, excludes) + " and " + text.substr(excludes + 10) +
             " cannot be given together";
    }
  } else if (is(static_cast<CLI::RequiresError*>(nullptr))) {
    const size_t needs = text.find(" requires ");
    if (needs != std::string::npos) {
      return text.substr(0, needs) + " needs " + text.substr(needs + 10);
    }
  } else if (is(static_cast<CLI::ValidationError*>(nullptr))) {
    return text;  // "NAME: what is wrong", in the words of the tool's own checks
  }
  // Anything else: CLI11's sentence, as one line in lower case.
  std::string line = text;
  if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' && (line.size() < 2 || line[1] > 'Z')) {
    line[0] = static_cast<char>(line[0] - 'A' + 'a');
  }
  return line;
}

std::shared_ptr<CLI::Formatter> helpFormatter() {
  auto formatter = std::make_shared<PlainFormatter>();
  formatter->column_width(28);
  return formatter;
}

}  // namespace ccm::cli
