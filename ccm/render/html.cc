/*
 * Builds the page by copying the template and putting a value in place of each known placeholder.
 * Each value is encoded for the place it goes to: the title through escapeHtml, the document
 * through jsonForScriptBlock, the package bytes through base64. The style sheet and script are
 * inserted as they are.
 */
#include "render/html.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

namespace ccm {
namespace {

// Output goes to a new string, so the ampersand of an inserted entity is not escaped again. Single
// quotes pass unchanged, so the result suits element text and double-quoted attributes.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The package's bytes as base64, by libcrypto's encoder (4 characters for each 3 bytes).
std::string base64(const Bytes& bytes) {
  std::string out;
  constexpr size_t kChunk = size_t{3} * 1024;  // a whole number of 3-byte groups per call
  // Since full chunks hold 3072 bytes, padding can occur only in the last one. A package of 3073
  // bytes gives a line of 4096 characters and one of 4; an empty package gives an empty string.
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t count = std::min(kChunk, bytes.size() - at);
    // The extra character is for the NUL that EVP_EncodeBlock writes: 1 byte needs 4 + 1. The
    // returned length leaves the NUL out, so the resize below drops it.
    std::string text(4 * ((count + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        bytes.data() + at, static_cast<int>(count));
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string jsonForScriptBlock(const Json& document) {
  // Indent -1 gives compact output and false keeps non-ASCII text as UTF-8. The default error
  // handler would throw on invalid UTF-8.
  const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    // Outside strings JSON has none of these characters, so escaping them everywhere is safe.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string renderHtml(const Json& document, const Bytes& package) {
  // The key is checked first because operator[] on a const Json must not be given a missing key.
  const std::string file = document.contains("file") && document["file"].is_string()
                               ? document["file"].get<std::string>()
                               : std::string();
  const std::string_view page(kMapTemplate);
  std::string out;
  out.reserve(page.size() + size_t{64} * 1024 + 2 * package.size());
  // Each {{NAME}} of the template is replaced once, in one pass, so nothing inserted is read again.
  size_t at = 0;
  while (at < page.size()) {
    const size_t open = page.find("{{", at);
    // With no opening braces, close becomes npos too, so one test covers both that case and an
    // unclosed placeholder; the rest of the template is then copied as it stands.
    const size_t close = open == std::string_view::npos ? open : page.find("}}", open);
    if (close == std::string_view::npos) {
      out += page.substr(at);
      break;
    }
    out += page.substr(at, open - at);
    // For {{TITLE}} at 10, close is 17, the name is the 5 characters from 12, and the scan goes on
    // at 19.
    const std::string_view name = page.substr(open + 2, close - open - 2);
    if (name == "TITLE") {
      out += escapeHtml("ccm map: " + file);
    } else if (name == "STYLE") {
      out += kMapStyle;
    } else if (name == "SCRIPT") {
      out += kMapScript;
    } else if (name == "DOCUMENT") {
      out += jsonForScriptBlock(document);
    } else if (name == "BYTES") {
      out += base64(package);
    } else {
      // An unknown name stays in the page, braces included.
      out += page.substr(open, close + 2 - open);
    }
    at = close + 2;
  }
  return out;
}

}  // namespace ccm
