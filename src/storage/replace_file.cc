// replaceFile: how every file of the protected directory is written. The path is opened as the
// plain write opens it, so the kernel alone decides which links are followed and whether the file
// may be written; then, atomically where a new file beside the one it reached can take its place
// unnoticed, in place through the descriptor everywhere else. The rules are in docs/storage.md,
// "How a file is written".
#include "storage/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "base/heap.h"
#include "base/log.h"
#include "base/wipe.h"
#include "storage/file_place.h"
#include "storage/protected_file.h"
#include "storage/unique_fd.h"

namespace trel {
namespace {

constexpr int kCreateAttempts = 8;
// The part of the file's name that a new file's name repeats: with the dot, the pid, the number
// and ".new" around it, the name stays far below the 255 bytes a name may have.
constexpr size_t kNameInTemporary = 200;
constexpr std::string_view kTemporarySuffix = ".new";
// The largest old content read first, to be written back if a write in place fails. The
// library's own files hold at most 100 bytes.
constexpr off_t kMostRestored = off_t{64} * 1024;
constexpr char kLabelAttribute[] = "security.selinux";
// Room for an SELinux label, and for the list of a file's extended attribute names.
constexpr size_t kLabelRoom = 256;
constexpr size_t kAttributeListRoom = 1024;
constexpr mode_t kPermissionBits = 07777;

// How often the path is opened when the file it led to was replaced or removed between the open
// and the rename, as other writers do: a file whose place cannot be found is written in place
// only after so many opens found none.
constexpr int kMostOpens = 16;

// The pause before an open that follows a failed one: none before the second, then from
// kFirstPause doubling up to kLongestPause (about 8 ms in all before the last open). A rename
// over the file is not seen at once by every lookup of its name: the kernel may still lead the
// next open to the replaced file, now unlinked, until the rename has finished, so opens in a
// tight loop can all land inside one rename.
constexpr long kFirstPauseNs = 10'000;
constexpr long kLongestPauseNs = 1'000'000;

// pauseBeforeOpen waits before open number `attempt` (from 1) of the same write.
void pauseBeforeOpen(int attempt) {
  if (attempt <= 2) return;
  long pause = kFirstPauseNs;
  for (int i = 3; i < attempt && pause < kLongestPauseNs; ++i) pause *= 2;
  timespec wait{0, std::min(pause, kLongestPauseNs)};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Room for a new file's name: the file's own name cut to kNameInTemporary bytes, and around it
// the dot, the pid, the number and ".new".
constexpr size_t kTemporaryRoom = kNameInTemporary + 48;

std::string_view nameInTemporary(std::string_view name) {
  return {name.data(), std::min(name.size(), kNameInTemporary)};
}

// Skips the decimal digits at the start of `text`; false when there are none.
bool skipDigits(std::string_view* text) {
  const size_t digits = std::min(text->find_first_not_of("0123456789"), text->size());
  text->remove_prefix(digits);
  return digits != 0;
}

// True when `entry` is a name createSibling makes for a file called `name`:
// "." name-cut "." digits "-" digits ".new".
bool isTemporaryOf(std::string_view entry, std::string_view name) {
  const std::string_view cut = nameInTemporary(name);
  if (entry.size() < cut.size() + 2 || entry[0] != '.' ||
      std::string_view(entry.data() + 1, cut.size()) != cut || entry[cut.size() + 1] != '.') {
    return false;
  }
  std::string_view rest = entry;
  rest.remove_prefix(cut.size() + 2);
  if (!skipDigits(&rest) || rest.empty() || rest[0] != '-') return false;
  rest.remove_prefix(1);
  return skipDigits(&rest) && rest == kTemporarySuffix;
}

// A directory stream over a descriptor of its own, closed when its scope ends.
class ScopedDir {
 public:
  explicit ScopedDir(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && dir_ == nullptr) ::close(fd);
  }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  ~ScopedDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// True for what a writer of this process's user leaves behind: a regular file with one link,
// owned by the effective uid. Anything else under such a name belongs to someone else.
bool mayBeOurLeftover(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid();
}

// removeAbandonedTemporaries removes the new files of the file at `place` whose writers have
// died. A writer holds its new file's flock until it is renamed or removed, and the kernel
// releases the lock with the writer's last descriptor, so a lock that can be taken marks a file
// nobody will rename. A file whose lock cannot be taken at all (no locks on this file system) is
// left alone, and so is every file that is not a regular file with one link owned by the
// effective uid. A directory the process may not read is not looked through.
void removeAbandonedTemporaries(const FilePlace& place) {
  const ScopedDir dir(openForReading(place));
  if (dir.get() == nullptr) return;
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    // Only regular files are opened: opening anything else may have effects of its own.
    struct stat named {};
    if (!isTemporaryOf(entry->d_name, place.nameView()) ||
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !mayBeOurLeftover(named)) {
      continue;
    }
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd fd(::openat(dirFd, entry->d_name, O_RDONLY | kFlags));
    if (!fd.valid()) fd.reset(::openat(dirFd, entry->d_name, O_WRONLY | kFlags));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file that was locked under this name.
    struct stat locked {};
    if (::fstat(fd.get(), &locked) == 0 && mayBeOurLeftover(locked) &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mayBeOurLeftover(named) && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
  }
}

// The number in a new file's name. Random, so that no other process can claim the names a writer
// will try in advance and push its writes in place; the pid and O_EXCL settle any clash.
uint32_t temporaryNumber() { return ::arc4random(); }

// A new file beside the file at a place: its descriptor and its name in that directory.
struct Sibling {
  UniqueFd fd{-1};  // invalid when none could be created
  char name[kTemporaryRoom] = {};
};

// createSibling creates a new, hidden, locked file in the directory of `place`.
Sibling createSibling(const FilePlace& place) {
  Sibling sibling;
  const std::string_view cut = nameInTemporary(place.nameView());
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int written = std::snprintf(
        sibling.name, sizeof sibling.name, ".%.*s.%d-%u%s", static_cast<int>(cut.size()),
        cut.data(), static_cast<int>(::getpid()), temporaryNumber(), kTemporarySuffix.data());
    if (written < 0 || static_cast<size_t>(written) >= sizeof sibling.name) break;
    sibling.fd.reset(::openat(place.directory.get(), sibling.name,
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              kProtectedFileMode));
    if (!sibling.fd.valid()) {
      if (errno == EEXIST) continue;
      break;
    }
    if (::flock(sibling.fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      // A cleaner took it for abandoned between its creation and this lock; it removes it.
      continue;
    }
    struct stat status {};
    if (::fstat(sibling.fd.get(), &status) != 0 || status.st_nlink == 0) {
      continue;  // a cleaner removed it before the lock was taken
    }
    return sibling;
  }
  sibling.fd.reset(-1);
  return sibling;
}

// Removes the new file unless it has been renamed into place.
class TemporaryFileGuard {
 public:
  TemporaryFileGuard(const FilePlace& place, const char* name)
      : directory_(place.directory.get()), name_(name) {}
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  ~TemporaryFileGuard() {
    if (name_ != nullptr) ::unlinkat(directory_, name_, 0);
  }
  void keep() { name_ = nullptr; }

 private:
  int directory_;
  const char* name_;
};

// syncDirectory makes a rename in the directory of `place` durable, as far as the directory can
// be opened.
void syncDirectory(const FilePlace& place) {
  UniqueFd fd(openForReading(place));
  if (fd.valid()) ::fsync(fd.get());
}

// The file the kernel opened at the path, write-only, and what fstat found.
struct OldFile {
  const UniqueFd& fd;
  const struct stat& status;
};

// True when the file has no extended attribute but its SELinux label (or has none at all).
bool onlyLabelAttribute(int fd) {
  char list[kAttributeListRoom];
  const ssize_t size = ::flistxattr(fd, list, sizeof list);
  if (size < 0) return errno == ENOTSUP;
  for (ssize_t at = 0; at < size;) {
    const std::string_view name(list + at);
    if (name != kLabelAttribute) return false;
    at += static_cast<ssize_t>(name.size()) + 1;
  }
  return true;
}

// The file's SELinux label; empty when it has none or the file system keeps none. nullopt when
// it cannot be read.
std::optional<std::string_view> labelOf(int fd, std::span<char, kLabelRoom> room) {
  const ssize_t size = ::fgetxattr(fd, kLabelAttribute, room.data(), room.size());
  if (size >= 0) return std::string_view(room.data(), static_cast<size_t>(size));
  if (errno == ENODATA || errno == ENOTSUP) return std::string_view();
  return std::nullopt;
}

// carryAttributes gives the new file the old file's owner, group, mode and SELinux label, and
// answers null, or the reason why the new file cannot look like the old one.
const char* carryAttributes(const OldFile& old, int fd) {
  if (!onlyLabelAttribute(old.fd.get()) || !onlyLabelAttribute(fd)) {
    return "extended attributes";
  }
  char oldRoom[kLabelRoom];
  char newRoom[kLabelRoom];
  const std::optional<std::string_view> oldLabel = labelOf(old.fd.get(), oldRoom);
  const std::optional<std::string_view> newLabel = labelOf(fd, newRoom);
  if (!oldLabel.has_value() || !newLabel.has_value()) return "security label not kept";
  if (*oldLabel != *newLabel) {
    // Setting a label needs a permission an application rarely has: then the old file keeps its
    // own by being written in place. A file system that keeps no labels has nothing to carry.
    if (oldLabel->empty() ||
        (::fsetxattr(fd, kLabelAttribute, oldLabel->data(), oldLabel->size(), 0) != 0 &&
         errno != ENOTSUP)) {
      return "security label not kept";
    }
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) return "owner not kept";
  if ((status.st_uid != old.status.st_uid || status.st_gid != old.status.st_gid) &&
      ::fchown(fd, old.status.st_uid, old.status.st_gid) != 0) {
    return "owner not kept";
  }
  // After fchown, which may clear the set-id bits.
  if (::fchmod(fd, old.status.st_mode & kPermissionBits) != 0 || ::fstat(fd, &status) != 0 ||
      status.st_uid != old.status.st_uid || status.st_gid != old.status.st_gid ||
      (status.st_mode & kPermissionBits) != (old.status.st_mode & kPermissionBits)) {
    return "mode not kept";
  }
  return nullptr;
}

// replaceAtomically writes `content` into a new file beside the old one at `place` and renames
// it over it. False, with `*inPlaceReason` set, when no new file could take the old one's place:
// none could be made, it could not take the old file's attributes, or anything up to and
// including the rename failed (no space, a quota, an I/O error). The new file is gone then and
// the old content untouched, so a write in place can still do what the plain write would.
bool replaceAtomically(const FilePlace& place, const OldFile& old, std::span<const uint8_t> content,
                       WriteCall write, const char** inPlaceReason) {
  Sibling sibling = createSibling(place);
  if (!sibling.fd.valid()) {
    *inPlaceReason = "no new file can be made in the directory";
    return false;
  }
  TemporaryFileGuard temporary(place, sibling.name);
  *inPlaceReason = "the new file cannot be written";
  if (!writeFully(sibling.fd.get(), content, write)) return false;
  // The owner is carried over only now: a writer killed before this point leaves a file of its
  // own user, which that user's next replacement removes.
  if (const char* reason = carryAttributes(old, sibling.fd.get())) {
    *inPlaceReason = reason;
    return false;
  }
  if (::fsync(sibling.fd.get()) != 0) return false;
  // The lock belongs to the open file, not to one descriptor: a second descriptor holds it past
  // the checked close until the rename is done, so no cleaner takes the file for abandoned.
  const UniqueFd lockHolder(::fcntl(sibling.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!lockHolder.valid()) return false;
  // Linux closes the descriptor even when close() reports EINTR; after fsync nothing is lost.
  if (sibling.fd.closeNow() != 0 && errno != EINTR) return false;
  const int directory = place.directory.get();
  if (::renameat(directory, sibling.name, directory, place.name) != 0) {
    // A file mounted over the path, for one, cannot be renamed over; it can be written.
    *inPlaceReason = "the new file cannot be renamed";
    return false;
  }
  temporary.keep();
  syncDirectory(place);
  *inPlaceReason = nullptr;
  return true;
}

// The old content of a file written in place, wiped when it is no longer needed.
class OldContent {
 public:
  // Reads the whole regular file behind `fd` when it holds at most kMostRestored bytes.
  explicit OldContent(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMostRestored) {
      return;
    }
    const auto size = static_cast<size_t>(status.st_size);
    bytes_ = allocateBytes(size == 0 ? 1 : size);
    if (bytes_ == nullptr) return;
    size_ = size;
    kept_ = preadFully(fd, {bytes_.get(), size_}) == size_;
  }
  OldContent(const OldContent&) = delete;
  OldContent& operator=(const OldContent&) = delete;
  ~OldContent() { wipe(bytes_.get(), size_); }

  bool kept() const { return kept_; }

  // restore writes the old content back over whatever the failed write left.
  void restore(int fd) const {
    size_t done = 0;
    while (done < size_) {
      const ssize_t wrote =
          ::pwrite(fd, bytes_.get() + done, size_ - done, static_cast<off_t>(done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;
      done += static_cast<size_t>(wrote);
    }
    if (::ftruncate(fd, static_cast<off_t>(size_)) == 0) ::fsync(fd);
  }

 private:
  HeapBytes bytes_;
  size_t size_ = 0;
  bool kept_ = false;
};

// A second descriptor, for reading, of the file open at `fd`: the same file, however it was
// reached, where the process may read it; -1 otherwise.
int reopenForReading(int fd) {
  char link[32];
  const int length = std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (length < 0 || static_cast<size_t>(length) >= sizeof link) return -1;
  return ::open(link, O_RDONLY | O_CLOEXEC);
}

// writeInPlace writes `content` through the descriptor the path was opened with, as the plain
// write does (a regular file is cut to the new content); a regular file's old content is read
// first where the process may read it, and written back when the write fails.
ReplaceOutcome writeInPlace(UniqueFd& fd, const struct stat& status,
                            std::span<const uint8_t> content, WriteCall write, const char* reason) {
  const bool regular = S_ISREG(status.st_mode);
  std::optional<OldContent> old;
  if (regular) {
    const UniqueFd reader(reopenForReading(fd.get()));
    if (reader.valid()) old.emplace(reader.get());
  }
  const bool truncated = !old.has_value() || !old->kept();
  // Where the old content is not kept the file is emptied first, as the plain write's O_TRUNC
  // does; that failing is the plain write's open failing.
  if (regular && truncated && ::ftruncate(fd.get(), 0) != 0) {
    logError("failed to open file");
    return ReplaceOutcome::kOpenFailed;
  }
  logInfo("writing in place: %s", reason != nullptr ? reason : "");
  const auto failed = [&] {
    if (!truncated) old->restore(fd.get());
    return ReplaceOutcome::kWriteFailed;
  };
  if (!writeFully(fd.get(), content, write)) return failed();
  if (!truncated && ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) {
    return failed();
  }
  // The plain write does not sync; a file that cannot be synced (a pipe) is still written.
  ::fsync(fd.get());
  if (fd.closeNow() != 0 && errno != EINTR) return ReplaceOutcome::kWriteFailed;
  return ReplaceOutcome::kWrittenInPlace;
}

// True when the file open at `fd` has no name left.
bool unlinkedNow(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && status.st_nlink == 0;
}

}  // namespace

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
  for (int attempt = 1;; ++attempt) {
    pauseBeforeOpen(attempt);
    // The plain write's own open, without truncating: the kernel follows the links it may
    // follow (fs.protected_symlinks), refuses what it refuses to the plain write
    // (fs.protected_regular, permissions, a directory) and creates a file that is not there.
    UniqueFd fd(path == nullptr
                    ? -1
                    : ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kProtectedFileMode));
    if (!fd.valid()) {
      logError("failed to open file");
      return ReplaceOutcome::kOpenFailed;
    }
    struct stat status {};
    const char* inPlaceReason = nullptr;
    FilePlace place;
    if (::fstat(fd.get(), &status) != 0) {
      inPlaceReason = "the file cannot be examined";
    } else if (!S_ISREG(status.st_mode)) {
      inPlaceReason = "not a regular file";
    } else if (status.st_nlink > 1) {
      inPlaceReason = "hard link";
    } else if (status.st_nlink == 0 || !findPlace(fd.get(), &place)) {
      // Another writer's new file may have taken its place meanwhile (the path then leads to
      // that one), or the path names a descriptor of an unlinked file, which stays unlinked.
      if (attempt < kMostOpens) continue;
      inPlaceReason = status.st_nlink == 0 ? "unlinked file" : "the file's place cannot be found";
    } else {
      removeAbandonedTemporaries(place);
      if (replaceAtomically(place, OldFile{fd, status}, content, write, &inPlaceReason)) {
        return ReplaceOutcome::kReplaced;
      }
      // Replaced or removed meanwhile: written in place, it would be written where nobody looks.
      if (attempt < kMostOpens && unlinkedNow(fd.get())) continue;
    }
    return writeInPlace(fd, status, content, write, inPlaceReason);
  }
}

}  // namespace trel
