#include "storage/identity.h"

#include <array>
#include <cstring>

#include "base/log.h"
#include "base/modified_utf8.h"
#include "base/status.h"
#include "storage/protected_file.h"
#include "storage/replace_file.h"
#include "trelagent.h"

namespace trel {

int32_t saveCplcText(std::string_view text) {
  // The exact match also rejects an empty text and lets the copy below fill the whole record.
  if (text.size() != static_cast<size_t>(kUidLength)) {
    logError("ERROR : CPLC is empty or wrong!!");
    return kNullOrTooLongLength;
  }
  std::array<uint8_t, kUidLength> content{};
  std::memcpy(content.data(), text.data(), content.size());
  return succeeded(replaceFile(UID_PATH, content)) ? kResultOk : kResultNok;
}

bool loadCplcText(std::span<char, kCplcTextBufferSize> text) {
  std::array<uint8_t, kUidLength> stored{};
  const FileRead read = readProtectedFile(UID_PATH, stored);
  switch (read.kind) {
    case FileRead::Kind::kAbsent:
    case FileRead::Kind::kEmpty:
    case FileRead::Kind::kUnopenable:
      return false;
    case FileRead::Kind::kUnreadable:
    case FileRead::Kind::kTooLarge:
      logError("failed to read %d", read.code());
      return false;
    case FileRead::Kind::kRead:
      break;
  }
  // The text ends at the first zero byte, or after the 84 bytes.
  const size_t length = ::strnlen(reinterpret_cast<const char*>(stored.data()), stored.size());
  // Callers turn this text into a Java string, which requires valid modified UTF-8. Bytes after
  // the first zero are not checked or returned.
  if (!isModifiedUtf8({stored.data(), length})) {
    logError("CPLC file is not modified UTF-8");
    return false;
  }
  std::memcpy(text.data(), stored.data(), length);
  // With no zero among the 84 bytes, this writes index 84, so the buffer needs one byte more than
  // the record.
  text[length] = '\0';
  return true;
}

bool loadDaxData(std::span<uint8_t, kCplcSize> data) {
  const FileRead read = readProtectedFile(DAX_PATH, data);
  switch (read.kind) {
    case FileRead::Kind::kAbsent:
    case FileRead::Kind::kEmpty:
    case FileRead::Kind::kUnopenable:
      return false;
    case FileRead::Kind::kUnreadable:
      logError("empty or error %d", read.code());
      return false;
    case FileRead::Kind::kTooLarge:
    case FileRead::Kind::kRead:
      // A short file also arrives as kRead, so the count decides. On false, `data` may already
      // hold part of a record.
      if (read.count == kCplcSize) return true;
      logError("failed to read %d", read.count);
      return false;
  }
  return false;
}

}  // namespace trel
