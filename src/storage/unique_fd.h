// UniqueFd: a file descriptor closed when its scope ends, on every path.
#ifndef TREL_SRC_STORAGE_UNIQUE_FD_H_
#define TREL_SRC_STORAGE_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace trel {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // reset closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // closeNow closes the descriptor at once and answers close()'s result, for a caller that must
  // know whether the data reached the file. The guard holds nothing afterwards.
  int closeNow() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace trel

#endif  // TREL_SRC_STORAGE_UNIQUE_FD_H_
