// Device identity records: the CPLC file at UID_PATH (the CPLC as 84 characters of hex text) and
// the device data file at DAX_PATH (42 raw bytes, never written by the library).
#ifndef TREL_SRC_STORAGE_IDENTITY_H_
#define TREL_SRC_STORAGE_IDENTITY_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/cplc_size.h"

namespace trel {

// Room for the CPLC text and the zero byte after it.
inline constexpr size_t kCplcTextBufferSize = kUidLength + 1;

// saveCplcText replaces the CPLC file with `text`, which must be exactly 84 bytes (any bytes).
// Answers 0; -6 with "ERROR : CPLC is empty or wrong!!" for another length (file untouched);
// -1 when the file could not be replaced (the old content is kept).
int32_t saveCplcText(std::string_view text);

// loadCplcText fills `text` with the stored CPLC text up to its first zero byte, zero-terminated,
// and answers true; false when there is no text to hand out: no file, an empty, unreadable or
// oversize file ("failed to read %d"), or bytes that are not modified UTF-8 ("CPLC file is not
// modified UTF-8"), which must never reach NewStringUTF.
bool loadCplcText(std::span<char, kCplcTextBufferSize> text);

// loadDaxData fills `data` with the device data file and answers true when it holds exactly 42
// bytes; false otherwise ("empty or error %d" for a read error, "failed to read %d" for another
// size).
bool loadDaxData(std::span<uint8_t, kCplcSize> data);

}  // namespace trel

#endif  // TREL_SRC_STORAGE_IDENTITY_H_
