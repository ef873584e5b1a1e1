#include "storage/protected_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/log.h"
#include "base/status.h"
#include "storage/unique_fd.h"
#include "trelagent.h"

namespace trel {
namespace {

constexpr int32_t kUnreadableCode = -1;
constexpr int kCreateAttempts = 8;

// Names of new files differ within the process by this counter and across processes by the pid;
// O_EXCL settles any remaining clash (a name left behind by a crash) by trying the next one.
constinit std::atomic<uint32_t> nextTemporaryNumber{0};

// preadFully reads up to bytes.size() bytes from offset 0, going on after short reads and EINTR,
// and answers how many it read before the end of the file or an error.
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

// The place of a new file beside `path`, and the directory both live in.
struct SiblingNames {
  char directory[PATH_MAX];
  char temporary[PATH_MAX];
};

// splitPath fills `names.directory` from `path`; false when the path names no file.
bool splitPath(const char* path, SiblingNames* names, std::string_view* base) {
  const std::string_view whole(path);
  const size_t slash = whole.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? "." : whole.substr(0, slash == 0 ? 1 : slash);
  *base = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  if (base->empty() || directory.size() >= sizeof names->directory) return false;
  std::memcpy(names->directory, directory.data(), directory.size());
  names->directory[directory.size()] = '\0';
  return true;
}

// createSibling creates a new, hidden file in the directory of `path` and answers its descriptor
// (invalid when none could be created) with its name in `names.temporary`.
UniqueFd createSibling(const char* path, SiblingNames* names) {
  std::string_view base;
  if (!splitPath(path, names, &base)) return UniqueFd(-1);
  const size_t prefix = std::string_view(path).size() - base.size();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int written =
        std::snprintf(names->temporary, sizeof names->temporary, "%.*s.%.*s.%d-%u.new",
                      static_cast<int>(prefix), path, static_cast<int>(base.size()), base.data(),
                      static_cast<int>(::getpid()), nextTemporaryNumber.fetch_add(1));
    if (written < 0 || static_cast<size_t>(written) >= sizeof names->temporary) break;
    UniqueFd fd(
        ::open(names->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kProtectedFileMode));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd(-1);
}

// Removes the new file unless it has been renamed into place.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(const char* path) : path_(path) {}
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  ~TemporaryFileGuard() {
    if (path_ != nullptr) ::unlink(path_);
  }
  void keep() { path_ = nullptr; }

 private:
  const char* path_;
};

// syncDirectory makes a rename in `directory` durable, as far as the directory can be opened.
void syncDirectory(const char* directory) {
  UniqueFd fd(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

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

bool writeFully(int fd, std::span<const uint8_t> bytes, WriteCall write) {
  constexpr size_t kMostPerCall = std::numeric_limits<ssize_t>::max();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote =
        write(fd, bytes.data() + done, std::min(bytes.size() - done, kMostPerCall));
    if (wrote < 0 && errno == EINTR) continue;
    // A write that makes no progress would make this loop spin; it counts as a failure.
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

ReplaceOutcome replaceFile(const char* path, std::span<const uint8_t> content, WriteCall write) {
  SiblingNames names;
  UniqueFd fd = path == nullptr ? UniqueFd(-1) : createSibling(path, &names);
  if (!fd.valid()) {
    logError("failed to open file");
    return ReplaceOutcome::kCreateFailed;
  }
  TemporaryFileGuard temporary(names.temporary);
  if (!writeFully(fd.get(), content, write) || ::fsync(fd.get()) != 0) {
    return ReplaceOutcome::kWriteFailed;
  }
  // Linux closes the descriptor even when close() reports EINTR; after fsync nothing is lost.
  if (fd.closeNow() != 0 && errno != EINTR) return ReplaceOutcome::kWriteFailed;
  if (::rename(names.temporary, path) != 0) return ReplaceOutcome::kWriteFailed;
  temporary.keep();
  syncDirectory(names.directory);
  return ReplaceOutcome::kReplaced;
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
  return trel::replaceFile(path, content) == trel::ReplaceOutcome::kReplaced
             ? static_cast<int32_t>(count)
             : trel::kResultNok;
}

}  // extern "C"
