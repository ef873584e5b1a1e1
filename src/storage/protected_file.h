// Protected file access: the result convention of readFile and the one way every file of the
// protected directory is written.
#ifndef TREL_SRC_STORAGE_PROTECTED_FILE_H_
#define TREL_SRC_STORAGE_PROTECTED_FILE_H_

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace trel {

// The permission bits of every file the library creates (before the process's umask applies).
inline constexpr mode_t kProtectedFileMode = 0660;

// The write(2) the writers go through; tests substitute one that writes in pieces or fails.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);

// writeFully writes all of `bytes` to `fd`, going on after short writes and EINTR. Returns false
// when a write fails or makes no progress; how much was written then is unknown.
bool writeFully(int fd, std::span<const uint8_t> bytes, WriteCall write);

enum class ReplaceOutcome {
  kReplaced,      // the file now holds exactly `content`
  kCreateFailed,  // no new file could be created; "failed to open file" has been logged
  kWriteFailed,   // writing, syncing or renaming failed; the old content is still in place
};

// replaceFile replaces the file at `path` with `content` without ever leaving it empty or partly
// written: the content goes into a new file created exclusively in the same directory (mode 0660
// under the umask, close-on-exec), is synced, and is renamed over `path`; the directory is synced
// afterwards. On every failure up to and including the rename the new file is removed. A failing
// directory sync after the rename still counts as replaced: the new content is in place.
ReplaceOutcome replaceFile(const char* path, std::span<const uint8_t> content,
                           WriteCall write = ::write);

}  // namespace trel

#endif  // TREL_SRC_STORAGE_PROTECTED_FILE_H_
