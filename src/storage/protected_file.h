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

// preadFully reads up to bytes.size() bytes from offset 0 of `fd`, going on after short reads and
// EINTR, and answers how many it read before the end of the file or an error.
size_t preadFully(int fd, std::span<uint8_t> bytes);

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

#endif  // TREL_SRC_STORAGE_PROTECTED_FILE_H_
