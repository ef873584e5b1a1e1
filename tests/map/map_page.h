// Reading a map page that `ccm inspect --html` wrote: the blocks it carries (the JSON document,
// the package's bytes), adding the page's own checks to it, and the findings those checks write
// into the DOM when a headless browser opens it with #selftest.
#ifndef TREL_TESTS_MAP_MAP_PAGE_H_
#define TREL_TESTS_MAP_MAP_PAGE_H_

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace trel::map {

// blockText answers the text between the start tag of the element with id="ID" and the next
// `closing` tag, or nullopt when the page has no such element.
inline std::optional<std::string> blockText(const std::string& page, const std::string& id,
                                            const std::string& closing) {
  const size_t idAt = page.find("id=\"" + id + "\"");
  if (idAt == std::string::npos) return std::nullopt;
  const size_t open = page.find('>', idAt);
  const size_t close = page.find(closing, open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  return page.substr(open + 1, close - open - 1);
}

// withSelfTest answers `page` with the script `selfTest` (ccm/html/selftest.js) added as an inline
// script after the map's own, right before </body>.
inline std::string withSelfTest(const std::string& page, const std::string& selfTest) {
  const size_t end = page.rfind("</body>");
  if (end == std::string::npos) throw std::runtime_error("the page has no </body>");
  if (selfTest.find("</script") != std::string::npos) {
    throw std::runtime_error("the checks hold \"</script\", which would end their block");
  }
  return page.substr(0, end) + "<script>\n" + selfTest + "</script>\n" + page.substr(end);
}

// unescapeText undoes the escapes that a DOM dump writes in text: &amp; &lt; &gt; &nbsp; &quot;.
inline std::string unescapeText(const std::string& text) {
  static const std::pair<const char*, const char*> kEscapes[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [from, to] : kEscapes) {
        if (text.compare(i, std::char_traits<char>::length(from), from) == 0) {
          out += to;
          i += std::char_traits<char>::length(from);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// base64Bytes decodes base64 text (whitespace anywhere is ignored) with libcrypto's decoder.
inline std::vector<uint8_t> base64Bytes(const std::string& text) {
  std::string clean;
  for (const char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
  }
  if (clean.size() % 4 != 0)
    throw std::runtime_error("base64 text of a length not a multiple of 4");
  std::vector<uint8_t> out(clean.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                      static_cast<int>(clean.size()));
  if (written < 0) throw std::runtime_error("not base64");
  // The decoder answers whole groups of three; each '=' of padding stands for one byte too many.
  size_t padding = 0;
  for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(written) - padding);
  return out;
}

}  // namespace trel::map

#endif  // TREL_TESTS_MAP_MAP_PAGE_H_
