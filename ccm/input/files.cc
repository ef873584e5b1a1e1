#include "input/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ccm {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, CloseFile>;

// A file descriptor closed when it goes out of scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) (void)::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename took it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) (void)::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, size_t limit,
                                         std::string* reason) {
  UniqueFile owned;
  std::FILE* file = stdin;
  if (path != "-") {
    owned.reset(std::fopen(path.c_str(), "rb"));
    if (owned == nullptr) {
      *reason = std::strerror(errno);
      return std::nullopt;
    }
    file = owned.get();
  }
  std::string bytes;
  char chunk[65536];
  // One byte past the limit is enough to know the file is too large; the rest is never read.
  int readError = 0;
  while (bytes.size() <= limit) {
    errno = 0;
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    bytes.append(chunk, got);
    if (got < sizeof chunk) {
      readError = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
      break;
    }
  }
  if (readError != 0) {
    *reason = std::strerror(readError);
    return std::nullopt;
  }
  if (bytes.size() > limit) {
    *reason = "more than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  return bytes;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* reason) {
  std::string pattern = path + ".ccm-XXXXXX";
  OwnedFd fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  TemporaryFile created(pattern);
  (void)::fchmod(fd.get(), 0644);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      *reason = std::strerror(errno);
      return false;
    }
    written += static_cast<size_t>(count);
  }
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (std::rename(created.path().c_str(), path.c_str()) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  created.keep();
  return true;
}

}  // namespace ccm
