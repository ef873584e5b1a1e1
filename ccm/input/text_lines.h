// The lines of a text file as people's editors and tools save it: a UTF-8 byte order mark at the
// start is no part of the first line, and a line ends at LF, CRLF or CR. Every reader of a text
// file of the tool (commands files, captures, CPLC texts, hex packages) takes its lines from here,
// so a file reads the same whichever reader gets it.
#ifndef CCM_INPUT_TEXT_LINES_H_
#define CCM_INPUT_TEXT_LINES_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace ccm {

// TextLine: a line's characters without its line end, and its number (from 1).
struct TextLine {
  size_t number;
  std::string_view text;
};

// TextLines walks the lines of `text`, which must outlive it; a last line end starts no further
// line. It holds no more than its place in the text.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : rest_(text) {
    if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
  }

  // next answers the next line, nullopt after the last.
  std::optional<TextLine> next() {
    if (rest_.empty()) return std::nullopt;
    const size_t end = rest_.find_first_of("\r\n");
    const TextLine line{++number_, rest_.substr(0, end)};
    if (end == std::string_view::npos) {
      rest_ = {};
    } else {
      const bool crlf = rest_[end] == '\r' && end + 1 < rest_.size() && rest_[end + 1] == '\n';
      rest_.remove_prefix(end + (crlf ? 2 : 1));
    }
    return line;
  }

 private:
  std::string_view rest_;
  size_t number_ = 0;
};

}  // namespace ccm

#endif  // CCM_INPUT_TEXT_LINES_H_
