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

#include "storage/protected_file.h"
#include "storage/unique_fd.h"

namespace ccm {
namespace {

// As many links as the system itself follows on one path before it answers ELOOP.
constexpr int kMostLinks = 40;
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
    if (!path_.empty()) (void)::unlink(path_.c_str());
  }
  void hold(std::string path) { path_ = std::move(path); }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Where a path leads: its directory part ("" for the working directory, else ending in '/') and
// its last component.
struct Place {
  std::string directory;
  std::string name;
};

Place placeOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// followLinks answers the path that `path` leads to through symbolic links in its last component,
// as open(2) would follow them, and that path's lstat (nullopt when nothing is there).
std::optional<Failure> followLinks(std::string& path, std::optional<struct stat>& found) {
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) return Failure{errno};
      found.reset();
      return std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) {
      found = status;
      return std::nullopt;
    }
    if (links == kMostLinks) return Failure{ELOOP};
    std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1,
                       '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return Failure{errno};
    if (static_cast<size_t>(length) == target.size()) return Failure{ENAMETOOLONG};  // it grew
    target.resize(static_cast<size_t>(length));
    path = target.front() == '/' ? target : placeOf(path).directory + target;
  }
}

std::optional<Failure> writeAll(int fd, std::span<const uint8_t> bytes) {
  errno = 0;
  if (!trel::writeFully(fd, bytes, ::write)) return Failure{errno};
  return std::nullopt;
}

// writeInPlace opens the existing file at `path` for writing and writes `bytes` into it: a
// regular file is truncated first, anything else is written as it is opened.
std::optional<Failure> writeInPlace(const std::string& path, std::span<const uint8_t> bytes,
                                    bool regular) {
  trel::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_TRUNC : 0)));
  if (!fd.valid()) return Failure{errno};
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
size_t nameLimit(const std::string& directory) {
  const long limit = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// Makes a new file beside `place` under a name of its own; the guard holds the name.
trel::UniqueFd createTemporary(const Place& place, TemporaryName& temporary, int& error) {
  const size_t limit = nameLimit(place.directory);
  const size_t kept = limit > kTemporaryExtra ? limit - kTemporaryExtra : 1;
  const std::string stem =
      place.directory + "." + place.name.substr(0, std::min(place.name.size(), kept)) + ".ccm-";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = stem + randomCharacters();
    // 0666: the umask and the directory's default ACL then decide, as for any new file.
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      temporary.hold(std::move(candidate));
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

// replace writes `bytes` to a new file beside `path` and renames it over `path`; `old` is what
// is there now (nullopt: nothing).
std::optional<Failure> replace(const std::string& path, const std::optional<struct stat>& old,
                               std::span<const uint8_t> bytes) {
  const Place place = placeOf(path);
  TemporaryName temporary;
  int error = 0;
  trel::UniqueFd fd = createTemporary(place, temporary, error);
  if (!fd.valid()) {
    // A directory the process may not write: the file itself may still be writable.
    const bool refused = error == EACCES || error == EPERM || error == EROFS;
    if (old && refused) return writeInPlace(path, bytes, true);
    return Failure{error};
  }
  if (old && !takeAttributes(fd.get(), *old)) return writeInPlace(path, bytes, true);
  if (std::optional<Failure> failed = writeAll(fd.get(), bytes)) return failed;
  if (::fsync(fd.get()) != 0) return Failure{errno};
  if (fd.closeNow() != 0 && errno != EINTR) return Failure{errno};
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return Failure{errno};
  temporary.release();
  return std::nullopt;
}

}  // namespace

bool writeOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string* reason) {
  std::string target = path;
  std::optional<struct stat> found;
  std::optional<Failure> failed = followLinks(target, found);
  if (!failed) {
    if (found && S_ISDIR(found->st_mode)) {
      failed = Failure{EISDIR};
    } else if (found && !S_ISREG(found->st_mode)) {
      failed = writeInPlace(target, bytes, false);
    } else if (found && found->st_nlink > 1) {
      // A rename would split the file from its other names; `>` and cp write through them all.
      failed = writeInPlace(target, bytes, true);
    } else if (placeOf(target).name.empty()) {
      failed = Failure{EISDIR};  // "name/" names a directory, never a file
    } else {
      failed = replace(target, found, bytes);
    }
  }
  if (failed) {
    *reason = message(failed->error);
    return false;
  }
  return true;
}

}  // namespace ccm
