// Protected file access, writing: the one way every file of the protected directory is written
// (replaceFile, which writeFile wraps for the C interface). Reading is protected_file.h.
#ifndef TREL_SRC_STORAGE_REPLACE_FILE_H_
#define TREL_SRC_STORAGE_REPLACE_FILE_H_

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
  kReplaced,        // a new file holding exactly `content` was renamed over the path
  kWrittenInPlace,  // the file at the path was overwritten with exactly `content`
  kOpenFailed,      // nothing could be opened for writing; "failed to open file" has been logged
  kWriteFailed,     // the write in place failed; the old content was written back where it could be
};

// True for the two outcomes after which the file holds the content.
inline bool succeeded(ReplaceOutcome outcome) {
  return outcome == ReplaceOutcome::kReplaced || outcome == ReplaceOutcome::kWrittenInPlace;
}

// replaceFile stores `content` at `path`. It succeeds wherever the plain write (open write-only,
// create, truncate, mode 0660; write) would, leaves the file as the plain write would, and on a
// failure keeps the old content.
//
// The path is opened as the plain write opens it (without truncating): the kernel follows its
// links and refuses what it refuses the plain write. Then atomically (a new file beside the file
// the kernel reached, renamed over it) when a new file can take the old one's place unnoticed and
// is written in full; otherwise in place through the descriptor, with "writing in place: %s"
// logged. The rules for each case and for a writer's leftovers are docs/storage.md, "How a file
// is written".
ReplaceOutcome replaceFile(const char* path, std::span<const uint8_t> content,
                           WriteCall write = ::write);

}  // namespace trel

#endif  // TREL_SRC_STORAGE_REPLACE_FILE_H_
