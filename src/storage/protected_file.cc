#include "storage/protected_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/log.h"
#include "base/status.h"
#include "storage/replace_file.h"
#include "storage/unique_fd.h"
#include "trelagent.h"

namespace trel {
namespace {

constexpr int32_t kUnreadableCode = -1;

// readWithin is readProtectedFile with the maximum apart from the buffer, as readFile takes them:
// a negative maximum refuses every size, and a null buffer is refused only when there are bytes
// to read into it.
FileRead readWithin(const char* path, uint8_t* buffer, int32_t maximum) {
  if (path == nullptr || ::access(path, F_OK) != 0) {
    logError("absent file");
    return {FileRead::Kind::kAbsent};
  }
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    logError("file open failed");
    return {FileRead::Kind::kUnopenable};
  }
  // The size is taken in 64 bits: a file of 2 GiB or more must not wrap to a small count that
  // would then be read. It is refused as INT32_MAX, which lies above every caller's maximum.
  const off64_t end = ::lseek64(fd.get(), 0, SEEK_END);
  if (end < 0) return {FileRead::Kind::kUnreadable};
  const int32_t size =
      static_cast<int32_t>(std::min<off64_t>(end, std::numeric_limits<int32_t>::max()));
  if (size > maximum) {
    logError("overflow: %d, %d", size, maximum);
    return {FileRead::Kind::kTooLarge, size};
  }
  if (size == 0) return {FileRead::Kind::kEmpty};
  if (buffer == nullptr) return {FileRead::Kind::kUnreadable};
  const size_t count = preadFully(fd.get(), {buffer, static_cast<size_t>(size)});
  if (count == 0) return {FileRead::Kind::kEmpty};
  return {FileRead::Kind::kRead, static_cast<int32_t>(count)};
}

}  // namespace

size_t preadFully(int fd, std::span<uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

int32_t FileRead::code() const {
  switch (kind) {
    case Kind::kAbsent:
      return kNoSuchFileError;
    case Kind::kEmpty:
    case Kind::kUnopenable:
      return 0;
    case Kind::kUnreadable:
      return kUnreadableCode;
    case Kind::kTooLarge:
    case Kind::kRead:
      return count;
  }
  return kUnreadableCode;
}

FileRead readProtectedFile(const char* path, std::span<uint8_t> buffer) {
  const int32_t maximum =
      static_cast<int32_t>(std::min<size_t>(buffer.size(), std::numeric_limits<int32_t>::max()));
  return readWithin(path, buffer.data(), maximum);
}

}  // namespace trel

extern "C" {

int32_t readFile(uint8_t* buffer, const char* path, int32_t maximum) {
  return trel::readWithin(path, buffer, maximum).code();
}

int32_t writeFile(const char* path, const uint8_t* buffer, uint32_t count) {
  // The result carries the full count, so a count above INT32_MAX could only be misreported.
  if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      (buffer == nullptr && count != 0)) {
    trel::logError("refused write of %u bytes", count);
    return trel::kResultNok;
  }
  const std::span<const uint8_t> content(buffer, count);
  return trel::succeeded(trel::replaceFile(path, content)) ? static_cast<int32_t>(count)
                                                           : trel::kResultNok;
}

}  // extern "C"
