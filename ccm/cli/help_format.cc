/*
 * Builds the help formatter, which decides the word shown after each option. An option's own text
 * comes first, then its type name; where that is one of CLI11's built-in names, a table keyed by
 * long option name supplies the word instead. Marks for repeated and required options are added
 * last.
 */
#include "cli/help_format.h"

#include <string>
#include <string_view>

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
    if (option->get_type_size() == 0) return "";  // a flag
    std::string word = option->get_type_name();
    if (word.empty()) return "";  // a flag takes no value
    if (isLibraryTypeName(word)) {
      word.clear();
      // A positional gets no word, since its own name already says what to give.
      if (!option->get_positional()) {
        word = "VALUE";
        for (const Placeholder& placeholder : kPlaceholders) {
          if (option->check_lname(std::string(placeholder.option))) word = placeholder.word;
        }
      }
    }
    std::string text = word.empty() ? "" : " " + word;
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
    if (option->get_required() && !option->get_positional()) text += " (required)";
    return text;
  }
};

}  // namespace

std::shared_ptr<CLI::Formatter> helpFormatter() {
  auto formatter = std::make_shared<PlainFormatter>();
  formatter->column_width(28);
  return formatter;
}

}  // namespace ccm::cli
