#include "storage/identity.h"

#include <array>
#include <cstring>

#include "base/log.h"
#include "base/modified_utf8.h"
#include "storage/protected_file.h"
#include "trelagent.h"

namespace trel {

int32_t saveCplcText(std::string_view text) {
  if (text.size() != static_cast<size_t>(kUidLength)) {
    logError("ERROR : CPLC is empty or wrong!!");
    return kNullOrTooLongLength;
  }
  std::array<uint8_t, kUidLength> content{};
  std::memcpy(content.data(), text.data(), content.size());
  return replaceFile(UID_PATH, content) == ReplaceOutcome::kReplaced ? kResultOk : kResultNok;
}

bool loadCplcText(std::span<char, kCplcTextBufferSize> text) {
  std::array<uint8_t, kUidLength> stored{};
  const int32_t result = readFile(stored.data(), UID_PATH, kUidLength);
  if (result == 0 || result == kNoSuchFileError) return false;
  if (result < 0 || result > kUidLength) {
    logError("failed to read %d", result);
    return false;
  }
  // The text ends at the first zero byte, or after the 84 bytes.
  const size_t length = ::strnlen(reinterpret_cast<const char*>(stored.data()), stored.size());
  if (!isModifiedUtf8({stored.data(), length})) {
    logError("CPLC file is not modified UTF-8");
    return false;
  }
  std::memcpy(text.data(), stored.data(), length);
  text[length] = '\0';
  return true;
}

bool loadDaxData(std::span<uint8_t, kCplcSize> data) {
  const int32_t result = readFile(data.data(), DAX_PATH, kCplcSize);
  if (result == kNoSuchFileError || result == 0) return false;
  if (result < 0) {
    logError("empty or error %d", result);
    return false;
  }
  if (result != kCplcSize) {
    logError("failed to read %d", result);
    return false;
  }
  return true;
}

}  // namespace trel
