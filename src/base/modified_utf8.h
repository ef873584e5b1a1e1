// isModifiedUtf8: whether bytes are text that the JNI string functions accept.
#ifndef TREL_SRC_BASE_MODIFIED_UTF8_H_
#define TREL_SRC_BASE_MODIFIED_UTF8_H_

#include <cstdint>
#include <span>

namespace trel {

// isModifiedUtf8 answers true when `bytes` are well-formed modified UTF-8 in shortest form: no
// zero byte (U+0000 is C0 80), characters of one to three bytes (a supplementary character is
// a pair of three-byte surrogates), no four-byte forms, no stray or missing continuation bytes,
// no overlong encodings. A virtual machine may abort on anything else given to NewStringUTF.
bool isModifiedUtf8(std::span<const uint8_t> bytes);

}  // namespace trel

#endif  // TREL_SRC_BASE_MODIFIED_UTF8_H_
