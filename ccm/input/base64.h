// Packages as servers carry them in JSON: base64 text (the standard alphabet, or the URL-safe one
// with - and _), wrapped over lines or not, with or without its = padding.
#ifndef CCM_INPUT_BASE64_H_
#define CCM_INPUT_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

#include "input/hex.h"

namespace ccm {

// decodeBase64 answers the bytes of `text`; whitespace anywhere is ignored. nullopt and *error
// (the column of the first wrong character, or of the end) when it is not base64.
std::optional<Bytes> decodeBase64(std::string_view text, HexError* error);

// looksLikeHexText and looksLikeBase64 say whether a file's bytes are such text, for the hint a
// package file given without --hex or --base64 gets.
bool looksLikeHexText(std::string_view bytes);
bool looksLikeBase64(std::string_view bytes);

}  // namespace ccm

#endif  // CCM_INPUT_BASE64_H_
