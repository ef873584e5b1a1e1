// Protected file access: the one way every file of the protected directory is read
// (readProtectedFile, which readFile wraps for the C interface) and written (replaceFile).
#ifndef TREL_SRC_STORAGE_PROTECTED_FILE_H_
#define TREL_SRC_STORAGE_PROTECTED_FILE_H_

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace trel {

// FileRead: what reading a protected file found. The readers act on `kind`; `count` is the number
// of bytes read for kRead and the file's size for kTooLarge (at most INT32_MAX).
struct FileRead {
  enum class Kind {
    kAbsent,      // no file ("absent file" logged), or no path
    kEmpty,       // the file holds no byte to read
    kUnopenable,  // the file exists but cannot be opened ("file open failed" logged)
    kUnreadable,  // the file opened but its size cannot be found, or there is no buffer for it
    kTooLarge,    // larger than the buffer, left unread ("overflow: %d, %d" logged)
    kRead,        // `count` bytes, 1 up to the buffer's size, are at the start of the buffer
  };
  Kind kind;
  int32_t count = 0;

  // code answers the integer readFile gives for this outcome, which some log lines print:
  // -5 absent, 0 empty or unopenable, -1 unreadable, the size or the count otherwise.
  int32_t code() const;
};

// readProtectedFile reads the whole file at `path` into the start of `buffer` when it holds at
// most buffer.size() bytes. It writes nothing else into the buffer, never clears or terminates
// it, and leaves no descriptor open. Sizes are taken in 64 bits: a file of 2 GiB or more is too
// large with size INT32_MAX. A read that yields no byte (the file shrank to nothing, an I/O error
// at once) counts as empty.
FileRead readProtectedFile(const char* path, std::span<uint8_t> buffer);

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
