// replaceFile: how every file of the protected directory is written. Atomically where a new file
// beside the old one can take its place unnoticed; in place, as the plain write does, everywhere
// else. The rules are in docs/storage.md, "How a file is written".
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// The most symbolic links followed from the path to the file, as the kernel's own limit.
constexpr int kMostLinks = 40;

// The place of a new file beside `path`, and the directory both live in.
struct SiblingNames {
  char directory[PATH_MAX];
  char temporary[PATH_MAX];
  std::string_view name;  // the file's own name, within the path
};

// splitPath fills `names.directory` and `names.name` from `path`; false when the path names no
// file or its directory is too long.
bool splitPath(const char* path, SiblingNames* names) {
  const std::string_view whole(path);
  const size_t slash = whole.rfind('/');
  // Cut with the constructor, not substr(), which reports a bad position by throwing: the library
  // is built without exceptions.
  const std::string_view directory =
      slash == std::string_view::npos ? "." : std::string_view(path, slash == 0 ? 1 : slash);
  names->name = slash == std::string_view::npos ? whole : std::string_view(path + slash + 1);
  if (names->name.empty() || directory.size() >= sizeof names->directory) return false;
  std::memcpy(names->directory, directory.data(), directory.size());
  names->directory[directory.size()] = '\0';
  return true;
}

// resolveSymbolicLinks follows the symbolic links at the end of `path`, as opening it would, into
// `resolved`: the path of the file that a write through `path` reaches, whether it exists or
// not. A relative link is taken from the directory of the link. False when the links do not
// end (a loop) or the path grows too long; the open then meets the same trouble.
bool resolveSymbolicLinks(const char* path, std::span<char, PATH_MAX> resolved) {
  const size_t length = std::strlen(path);
  if (length >= resolved.size()) return false;
  std::memcpy(resolved.data(), path, length + 1);
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(resolved.data(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    if (links == kMostLinks) return false;
    char target[PATH_MAX];
    const ssize_t size = ::readlink(resolved.data(), target, sizeof target);
    if (size <= 0 || static_cast<size_t>(size) >= sizeof target) return false;
    const std::string_view link(target, static_cast<size_t>(size));
    // An absolute target replaces the whole path; a relative one replaces the link's own name.
    const size_t slash = std::string_view(resolved.data()).rfind('/');
    const size_t kept = link[0] == '/' || slash == std::string_view::npos ? 0 : slash + 1;
    if (kept + link.size() >= resolved.size()) return false;
    std::memcpy(resolved.data() + kept, link.data(), link.size());
    resolved[kept + link.size()] = '\0';
  }
}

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

// A directory stream, closed when its scope ends.
class ScopedDir {
 public:
  explicit ScopedDir(const char* path) : dir_(::opendir(path)) {}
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

// removeAbandonedTemporaries removes the new files of `names.name` whose writers have died. A
// writer holds its new file's flock until it is renamed or removed, and the kernel releases the
// lock with the writer's last descriptor, so a lock that can be taken marks a file nobody will
// rename. A file whose lock cannot be taken at all (no locks on this file system) is left alone,
// and so is every file that is not a regular file with one link owned by the effective uid.
void removeAbandonedTemporaries(const SiblingNames& names) {
  const ScopedDir dir(names.directory);
  if (dir.get() == nullptr) return;
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    // Only regular files are opened: opening anything else may have effects of its own.
    struct stat named {};
    if (!isTemporaryOf(entry->d_name, names.name) ||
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

// createSibling creates a new, hidden, locked file in the directory of the path and answers its
// descriptor (invalid when none could be created) with its name in `names.temporary`.
UniqueFd createSibling(SiblingNames* names) {
  const std::string_view cut = nameInTemporary(names->name);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int written =
        std::snprintf(names->temporary, sizeof names->temporary, "%s/.%.*s.%d-%u%s",
                      names->directory, static_cast<int>(cut.size()), cut.data(),
                      static_cast<int>(::getpid()), temporaryNumber(), kTemporarySuffix.data());
    if (written < 0 || static_cast<size_t>(written) >= sizeof names->temporary) break;
    UniqueFd fd(
        ::open(names->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kProtectedFileMode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      break;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      // A cleaner took it for abandoned between its creation and this lock; it removes it.
      continue;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_nlink == 0) {
      continue;  // a cleaner removed it before the lock was taken
    }
    return fd;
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

// The file at the path before the write, as far as an atomic replacement needs it.
struct OldFile {
  const char* inPlaceReason = nullptr;  // set when only a write in place can do what it does
  UniqueFd fd{-1};                      // the old file, opened write-only; invalid when absent
  struct stat status {};
};

// examineOldFile decides whether a rename may take the place of the file at `path`: only an
// absent path, or a regular file with one link that the process may open for writing (the
// plain write's own test; a rename alone would also replace a file the process may not write).
OldFile examineOldFile(const char* path) {
  OldFile old;
  if (::lstat(path, &old.status) != 0) {
    if (errno != ENOENT) old.inPlaceReason = "the file cannot be examined";
    return old;
  }
  if (S_ISLNK(old.status.st_mode)) {
    old.inPlaceReason = "symbolic link";
    return old;
  }
  if (!S_ISREG(old.status.st_mode)) {
    old.inPlaceReason = "not a regular file";
    return old;
  }
  old.fd.reset(::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!old.fd.valid()) {
    // Gone meanwhile: absent. Otherwise the write in place meets the same refusal.
    if (errno != ENOENT) old.inPlaceReason = "the file cannot be opened for writing";
    return old;
  }
  if (::fstat(old.fd.get(), &old.status) != 0 || !S_ISREG(old.status.st_mode)) {
    old.inPlaceReason = "not a regular file";
  } else if (old.status.st_nlink > 1) {
    old.inPlaceReason = "hard link";
  }
  return old;
}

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

// replaceAtomically writes `content` into a new file beside the path and renames it over the
// path. False, with `*inPlaceReason` set, when no new file could take the old one's place: none
// could be made, it could not take the old file's attributes, or anything up to and including
// the rename failed (no space, a quota, an I/O error). The new file is gone then and the old
// content untouched, so a write in place can still do what the plain write would.
bool replaceAtomically(const char* path, SiblingNames* names, const OldFile& old,
                       std::span<const uint8_t> content, WriteCall write,
                       const char** inPlaceReason) {
  UniqueFd fd = createSibling(names);
  if (!fd.valid()) {
    *inPlaceReason = "no new file can be made in the directory";
    return false;
  }
  TemporaryFileGuard temporary(names->temporary);
  *inPlaceReason = "the new file cannot be written";
  if (!writeFully(fd.get(), content, write)) return false;
  // The owner is carried over only now: a writer killed before this point leaves a file of its
  // own user, which that user's next replacement removes.
  if (old.fd.valid()) {
    if (const char* reason = carryAttributes(old, fd.get())) {
      *inPlaceReason = reason;
      return false;
    }
  }
  if (::fsync(fd.get()) != 0) return false;
  // The lock belongs to the open file, not to one descriptor: a second descriptor holds it past
  // the checked close until the rename is done, so no cleaner takes the file for abandoned.
  const UniqueFd lockHolder(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!lockHolder.valid()) return false;
  // Linux closes the descriptor even when close() reports EINTR; after fsync nothing is lost.
  if (fd.closeNow() != 0 && errno != EINTR) return false;
  if (::rename(names->temporary, path) != 0) {
    // A file mounted over the path, for one, cannot be renamed over; it can be written.
    *inPlaceReason = "the new file cannot be renamed";
    return false;
  }
  temporary.keep();
  syncDirectory(names->directory);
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

// writeInPlace writes `content` over the file at the path, as the plain write does; a regular
// file's old content is read first and written back when the write fails.
ReplaceOutcome writeInPlace(const char* path, std::span<const uint8_t> content, WriteCall write,
                            const char* reason) {
  struct stat status {};
  UniqueFd fd(-1);
  // Read and write, without truncating, only a regular file: opening anything else for reading
  // may have effects of its own (a FIFO, a device).
  if (::stat(path, &status) == 0 && S_ISREG(status.st_mode)) {
    fd.reset(::open(path, O_RDWR | O_CLOEXEC));
  }
  std::optional<OldContent> old;
  if (fd.valid()) {
    old.emplace(fd.get());
    if (!old->kept() && ::ftruncate(fd.get(), 0) != 0) fd.reset(-1);
  }
  const bool truncated = !fd.valid() || !old->kept();
  if (!fd.valid()) {
    fd.reset(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kProtectedFileMode));
  }
  if (!fd.valid()) {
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
  // The plain write does not sync; a file that cannot be synced (a FIFO) is still written.
  ::fsync(fd.get());
  if (fd.closeNow() != 0 && errno != EINTR) return ReplaceOutcome::kWriteFailed;
  return ReplaceOutcome::kWrittenInPlace;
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
  if (path == nullptr) {
    logError("failed to open file");
    return ReplaceOutcome::kOpenFailed;
  }
  char resolved[PATH_MAX];
  SiblingNames names;
  const char* inPlaceReason = nullptr;
  if (!resolveSymbolicLinks(path, resolved)) {
    inPlaceReason = "symbolic link";
  } else if (!splitPath(resolved, &names)) {
    inPlaceReason = "no new file can be made in the directory";
  } else {
    removeAbandonedTemporaries(names);
    const OldFile old = examineOldFile(resolved);
    inPlaceReason = old.inPlaceReason;
    if (inPlaceReason == nullptr &&
        replaceAtomically(resolved, &names, old, content, write, &inPlaceReason)) {
      return ReplaceOutcome::kReplaced;
    }
  }
  // Through the path as given: the write in place follows its links as the plain write does.
  return writeInPlace(path, content, write, inPlaceReason);
}

}  // namespace trel
