#include "input/base64.h"

#include <openssl/evp.h>

#include <cctype>

namespace ccm {
namespace {

bool isBase64Character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '-' ||
         c == '_';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<Bytes> decodeBase64(std::string_view text, HexError* error) {
  std::string clean;
  size_t padding = 0;
  size_t lastColumn = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isSpace(c)) continue;
    lastColumn = i + 1;
    if (c == '=') {
      ++padding;
    } else if (!isBase64Character(c) || padding != 0) {
      *error = {i + 1, std::string("'") + c + "' is not base64"};
      return std::nullopt;
    }
    clean += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // Padding may be left out; what it would have been is put back.
  while (clean.size() % 4 != 0 && padding < 2) {
    // "QUI" gains one = and "QQ" two; a lone "Q" stops at "Q==", three characters, and is refused
    // below.
    clean += '=';
    ++padding;
  }
  if (clean.size() % 4 != 0 || padding > 2) {
    *error = {lastColumn, "base64 of a length no bytes have"};
    return std::nullopt;
  }
  // libcrypto's one-shot decoder of whole four-character groups; it counts padding as bytes.
  Bytes bytes(clean.size() / 4 * 3);
  const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const uint8_t*>(clean.data()),
                                      static_cast<int>(clean.size()));
  if (written < 0 || static_cast<size_t>(written) != bytes.size()) {
    *error = {lastColumn, "not base64"};
    return std::nullopt;
  }
  // "QQ==" decodes to 3 bytes, of which the 2 that stand for padding are dropped, leaving 1.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

bool looksLikeHexText(std::string_view bytes) {
  // As --hex would read the file: its hex lines, with at least one byte among them.
  HexFileError ignored{};
  const std::optional<std::vector<HexLine>> lines = parseHexLines(bytes, &ignored);
  return lines && !lines->empty();
}

bool looksLikeBase64(std::string_view bytes) {
  HexError ignored{};
  bool any = false;
  for (const char c : bytes) any = any || !isSpace(c);
  // The check for a visible character is needed because decodeBase64 takes blank text as zero
  // bytes.
  return any && decodeBase64(bytes, &ignored).has_value();
}

}  // namespace ccm
