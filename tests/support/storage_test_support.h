// Test support for the protected files: a fresh directory per test with the three path globals
// pointed into it, and makers for the kinds of files the readers must cope with.
#ifndef TREL_TESTS_SUPPORT_STORAGE_TEST_SUPPORT_H_
#define TREL_TESTS_SUPPORT_STORAGE_TEST_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/test_bytes.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace trel::testing {

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// The file's bytes, or nothing when it cannot be read.
inline std::optional<Bytes> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of `size` bytes that occupies no space: it reads as zeros.
inline void makeSparseFile(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << "sparse files unsupported here";
  ::close(fd);
}

// A socket node: it exists, yet open() fails with ENXIO for every user, root included.
inline void makeSocketNode(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// A FIFO whose writing end the test holds open, so that opening it for reading succeeds at once
// and seeking in it fails. Returns the descriptor the test must close.
inline int makeOpenFifo(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// What a test puts at a path before a reader runs.
struct FileSpec {
  enum class Kind { kAbsent, kBytes, kSparse, kSocket, kFifo };
  Kind kind = Kind::kAbsent;
  Bytes bytes;       // kBytes: the content
  int64_t size = 0;  // kSparse: the size

  static FileSpec absent() { return {}; }
  static FileSpec of(Bytes content) { return {Kind::kBytes, std::move(content), 0}; }
  static FileSpec sparse(int64_t size) { return {Kind::kSparse, {}, size}; }
  // Exists, but cannot be opened.
  static FileSpec unopenable() { return {Kind::kSocket, {}, 0}; }
  // Opens, but the end cannot be sought: readFile answers -1.
  static FileSpec unseekable() { return {Kind::kFifo, {}, 0}; }
};

// PlacedFile makes `placed` at `path` for its scope and removes it afterwards.
class PlacedFile {
 public:
  PlacedFile(std::string path, const FileSpec& placed) : path_(std::move(path)) {
    switch (placed.kind) {
      case FileSpec::Kind::kAbsent:
        break;
      case FileSpec::Kind::kBytes:
        writeBytes(path_, placed.bytes);
        break;
      case FileSpec::Kind::kSparse:
        makeSparseFile(path_, placed.size);
        break;
      case FileSpec::Kind::kSocket:
        makeSocketNode(path_);
        break;
      case FileSpec::Kind::kFifo:
        fifoWriter_ = makeOpenFifo(path_);
        EXPECT_GE(fifoWriter_, 0) << path_;
        break;
    }
  }
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;
  ~PlacedFile() {
    if (fifoWriter_ >= 0) ::close(fifoWriter_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
  int fifoWriter_ = -1;
};

// The names in `directory`, sorted.
inline std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline ino_t inodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// The open descriptors of the process.
inline size_t openDescriptorCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Lowers the soft limit on file sizes for the scope, with SIGXFSZ ignored, so that a write past
// `bytes` fails with EFBIG: the writers then meet a short write followed by a failing one.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// Lowers the soft limit on descriptors to those in use for the scope: access() still works, while
// every open() fails with EMFILE, for root as for anyone.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // open() takes the lowest
    EXPECT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A fresh directory for each test, with TREL_PATH, UID_PATH and DAX_PATH pointed into it and the
// log and the property store emptied. Everything is put back afterwards.
class ProtectedDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "trel-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    trelPath_ = directory_ + "/trel_url";
    uidPath_ = directory_ + "/trel_cplc";
    daxPath_ = directory_ + "/dax_data";
    savedPaths_[0] = TREL_PATH;
    savedPaths_[1] = UID_PATH;
    savedPaths_[2] = DAX_PATH;
    TREL_PATH = trelPath_.data();
    UID_PATH = uidPath_.data();
    DAX_PATH = daxPath_.data();
    trelHostClearProperties();
    trelHostLogClear();
  }

  void TearDown() override {
    TREL_PATH = savedPaths_[0];
    UID_PATH = savedPaths_[1];
    DAX_PATH = savedPaths_[2];
    trelHostClearProperties();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Points the three paths into a directory that does not exist.
  void usePathsInMissingDirectory() {
    trelPath_ = directory_ + "/missing/trel_url";
    uidPath_ = directory_ + "/missing/trel_cplc";
    daxPath_ = directory_ + "/missing/dax_data";
    TREL_PATH = trelPath_.data();
    UID_PATH = uidPath_.data();
    DAX_PATH = daxPath_.data();
  }

  std::string directory_;
  std::string trelPath_;
  std::string uidPath_;
  std::string daxPath_;

 private:
  char* savedPaths_[3] = {};
};

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_STORAGE_TEST_SUPPORT_H_
