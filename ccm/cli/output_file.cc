#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "storage/file_place.h"
#include "storage/replace_file.h"
#include "storage/unique_fd.h"

namespace ccm {
namespace {

// ".", ".ccm-" and the six random characters around the output's name.
constexpr size_t kTemporaryExtra = 12;
constexpr size_t kRandomCharacters = 6;
constexpr int kNameAttempts = 100;

// Failure: the errno of a failed step, for the one-line reason.
struct Failure {
  int error;
};

std::string message(int error) { return std::strerror(error != 0 ? error : EIO); }

// Removes the temporary file unless the rename took it.
class TemporaryName {
 public:
  TemporaryName() = default;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!name_.empty()) (void)::unlinkat(directory_, name_.c_str(), 0);
  }
  void hold(int directory, std::string name) {
    directory_ = directory;
    name_ = std::move(name);
  }
  const std::string& name() const { return name_; }
  void release() { name_.clear(); }

 private:
  int directory_ = -1;
  std::string name_;
};

// Removes the file the output's open created, unless the output took its place: a failed run
// leaves no new name behind. Only that very file is removed, still under its name.
class CreatedFile {
 public:
  CreatedFile(const trel::FilePlace& place, const struct stat* created)
      : place_(place), created_(created) {}
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile() {
    struct stat named {};
    if (created_ != nullptr &&
        ::fstatat(place_.directory.get(), place_.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == created_->st_dev && named.st_ino == created_->st_ino) {
      (void)::unlinkat(place_.directory.get(), place_.name, 0);
    }
  }
  void keep() { created_ = nullptr; }

 private:
  const trel::FilePlace& place_;
  const struct stat* created_;
};

std::optional<Failure> writeAll(int fd, std::span<const uint8_t> bytes) {
  errno = 0;
  if (!trel::writeFully(fd, bytes, ::write)) return Failure{errno};
  return std::nullopt;
}

// writeInPlace writes `bytes` through the descriptor the path was opened with, as `>` would: a
// regular file is emptied first, anything else is written as it is.
std::optional<Failure> writeInPlace(trel::UniqueFd& fd, const struct stat& status,
                                    std::span<const uint8_t> bytes) {
  if (S_ISREG(status.st_mode) && ::ftruncate(fd.get(), 0) != 0) return Failure{errno};
  if (std::optional<Failure> failed = writeAll(fd.get(), bytes)) return failed;
  if (fd.closeNow() != 0 && errno != EINTR) return Failure{errno};
  return std::nullopt;
}

std::string randomCharacters() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string text;
  for (size_t i = 0; i < kRandomCharacters; ++i) text += kAlphabet[pick(generator)];
  return text;
}

// The longest name the directory takes (NAME_MAX where the system does not say).
size_t nameLimit(const trel::FilePlace& place) {
  const long limit = ::fpathconf(place.directory.get(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// Makes a new file beside the file at `place` under a name of its own; the guard holds the name.
trel::UniqueFd createTemporary(const trel::FilePlace& place, TemporaryName& temporary, int& error) {
  const std::string name = place.name;
  const size_t limit = nameLimit(place);
  const size_t kept = limit > kTemporaryExtra ? limit - kTemporaryExtra : 1;
  // Appended piece by piece: GCC 12 at -O3 takes `"." + name.substr(...)` for an overlapping
  // copy (-Wrestrict), a false report that -Werror turns into a failed release build.
  std::string stem = ".";
  stem.append(name, 0, std::min(name.size(), kept));
  stem += ".ccm-";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = stem + randomCharacters();
    // 0666: the umask and the directory's default ACL then decide, as for any new file.
    const int fd = ::openat(place.directory.get(), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      temporary.hold(place.directory.get(), std::move(candidate));
      return trel::UniqueFd(fd);
    }
    if (errno != EEXIST) break;
  }
  error = errno;
  return trel::UniqueFd(-1);
}

// The new file takes the owner, group and mode of the file it replaces; false when it cannot.
bool takeAttributes(int fd, const struct stat& old) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  // Owner and group first: changing them clears the set-user-ID and set-group-ID bits.
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// replace writes `bytes` to a new file beside the file at `place`, open at `fd`, and renames it
// over that file; where no new file can be made there or take the old one's owner, the file is
// written in place. A file this run created (`created`) is removed again when the write fails.
std::optional<Failure> replace(const trel::FilePlace& place, trel::UniqueFd& fd,
                               const struct stat& old, bool created,
                               std::span<const uint8_t> bytes) {
  // The file made by the open goes again when the output cannot take its place.
  CreatedFile createdFile(place, created ? &old : nullptr);
  TemporaryName temporary;
  int error = 0;
  trel::UniqueFd made = createTemporary(place, temporary, error);
  if (!made.valid()) {
    // A directory the process may not write: the file itself may still be writable.
    const bool refused = error == EACCES || error == EPERM || error == EROFS;
    if (!refused) return Failure{error};
    createdFile.keep();
    return writeInPlace(fd, old, bytes);
  }
  if (!created && !takeAttributes(made.get(), old)) return writeInPlace(fd, old, bytes);
  if (std::optional<Failure> failed = writeAll(made.get(), bytes)) return failed;
  if (::fsync(made.get()) != 0) return Failure{errno};
  if (made.closeNow() != 0 && errno != EINTR) return Failure{errno};
  const int directory = place.directory.get();
  if (::renameat(directory, temporary.name().c_str(), directory, place.name) != 0) {
    return Failure{errno};
  }
  temporary.release();
  createdFile.keep();
  return std::nullopt;
}

}  // namespace

bool writeOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string* reason,
                     bool* standardOutput) {
  // Opened as `>` opens it, but not yet truncated: the kernel follows the links it may follow
  // (fs.protected_symlinks), refuses what it refuses to `>` (fs.protected_regular, permissions,
  // a directory, a socket) and creates a file that is not there. The first try tells whether
  // this run made the file; it follows no link, so a link is opened by the second.
  bool created = true;
  trel::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) {
    created = false;
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  }
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    *reason = message(errno);
    return false;
  }
  if (standardOutput != nullptr) {
    // Decided from the descriptor, before the file is replaced: standard output stays on the
    // file the open reached.
    struct stat out {};
    *standardOutput = ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == status.st_dev &&
                      out.st_ino == status.st_ino;
  }
  std::optional<Failure> failed;
  trel::FilePlace place;
  if (S_ISREG(status.st_mode) && status.st_nlink == 1 && trel::findPlace(fd.get(), &place)) {
    failed = replace(place, fd, status, created, bytes);
  } else {
    // A pipe, a device, a file with several links (a rename would split it from its other
    // names; `>` and cp write through them all), an unlinked file: through the descriptor.
    failed = writeInPlace(fd, status, bytes);
  }
  if (failed) {
    *reason = message(failed->error);
    return false;
  }
  return true;
}

}  // namespace ccm
