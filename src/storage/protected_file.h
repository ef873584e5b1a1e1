// Protected file access, reading: the one way every file of the protected directory is read
// (readProtectedFile, which readFile wraps for the C interface). Writing is replace_file.h.
#ifndef TREL_SRC_STORAGE_PROTECTED_FILE_H_
#define TREL_SRC_STORAGE_PROTECTED_FILE_H_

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

// preadFully reads up to bytes.size() bytes from offset 0 of `fd`, going on after short reads and
// EINTR, and answers how many it read before the end of the file or an error.
size_t preadFully(int fd, std::span<uint8_t> bytes);

}  // namespace trel

#endif  // TREL_SRC_STORAGE_PROTECTED_FILE_H_
