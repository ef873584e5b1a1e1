// Running part of a test in a forked child: as an unprivileged user (the tests run as root, for
// whom permissions do not hold), to be killed half-way, or in a mount namespace of its own with a
// small file system mounted. The child reports its result and its log lines through a pipe.
#ifndef TREL_TESTS_STORAGE_CHILD_PROCESS_H_
#define TREL_TESTS_STORAGE_CHILD_PROCESS_H_

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "trel_host/captured_log.h"

namespace trel::testing {

// The user the unprivileged cases run as ("nobody" on Debian).
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

inline bool runningAsRoot() { return ::geteuid() == 0; }

struct ChildReport {
  bool finished = false;  // the child ran its body to the end
  int signal = 0;         // the signal that ended it, if one did
  int32_t result = 0;
  std::string details;  // what a body that answers a text answered
  std::vector<host::LogLine> log;
};

struct RunAs {
  uid_t uid;
  gid_t gid;
};

// inChild runs `body` (answering an int32_t, or a text for `details`) in a forked child, as
// `user` when given (with no supplementary group), and answers what the child reported.
template <typename Body>
ChildReport inChild(std::optional<RunAs> user, Body body) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    trelHostLogClear();
    if (user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
      ::_exit(100);
    }
    std::ostringstream report;
    if constexpr (std::is_same_v<decltype(body()), std::string>) {
      const std::string details = body();
      report << 0 << "\n" << details.size() << "\n" << details;
    } else {
      const int32_t result = body();
      report << result << "\n" << 0 << "\n";
    }
    for (const host::LogLine& line : host::capturedLog()) {
      report << line.priority << "\t" << line.tag << "\t" << line.text << "\n";
    }
    const std::string text = report.str();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t wrote = ::write(channel[1], text.data() + done, text.size() - done);
      if (wrote <= 0) ::_exit(101);
      done += static_cast<size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  ChildReport report;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return report;
  if (WIFSIGNALED(status)) report.signal = WTERMSIG(status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return report;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line)) return report;
  report.result = static_cast<int32_t>(std::stol(line));
  if (!std::getline(lines, line)) return report;
  report.details.resize(std::stoul(line));
  lines.read(report.details.data(), static_cast<std::streamsize>(report.details.size()));
  while (std::getline(lines, line)) {
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    report.log.push_back({std::stoi(line.substr(0, first)),
                          line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  report.finished = true;
  return report;
}

// enterOwnMountNamespace moves the calling process (a forked child) into a mount namespace of
// its own in which no mount propagates back, so that what it mounts vanishes with it. Answers ""
// or why it could not.
inline std::string enterOwnMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making the mounts private: ") + std::strerror(errno);
  }
  return "";
}

// The size of the small file system the full-disk cases mount: 16 blocks of 4 KiB.
inline constexpr char kSmallFileSystemOptions[] = "size=64k,mode=0755";

// mountSmallFileSystem mounts a 64 KiB tmpfs on `directory` (in the caller's own mount
// namespace); "" or why not.
inline std::string mountSmallFileSystem(const std::string& directory) {
  if (::mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kSmallFileSystemOptions) !=
      0) {
    return std::string("mounting a tmpfs: ") + std::strerror(errno);
  }
  return "";
}

// fillToTheLastBlock grows the file at `path` until the file system refuses a single further
// byte with ENOSPC; "" or what went wrong.
inline std::string fillToTheLastBlock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return "no filler file";
  static const char kBlock[4096] = {};
  for (size_t size = sizeof kBlock; size > 0; size /= 2) {
    while (::write(fd, kBlock, size) == static_cast<ssize_t>(size)) {
    }
  }
  const bool full = ::write(fd, kBlock, 1) < 0 && errno == ENOSPC;
  ::close(fd);
  struct statvfs status {};
  if (!full || ::statvfs(path.c_str(), &status) != 0 || status.f_bfree != 0) {
    return "the file system is not full";
  }
  return "";
}

// Why a test that mounts file systems of its own cannot run here, or "" when it can: it needs
// root, and a kernel and container that let root make a mount namespace and mount a tmpfs.
inline std::string whyNoMountNamespace() {
  if (!runningAsRoot()) return "needs root to make a mount namespace and mount a tmpfs";
  const ChildReport probe = inChild(std::nullopt, [] {
    std::string why = enterOwnMountNamespace();
    if (why.empty()) {
      char directory[] = "/tmp/trel-probe-XXXXXX";
      if (::mkdtemp(directory) == nullptr) return std::string("no temporary directory");
      why = mountSmallFileSystem(directory);
      ::umount(directory);
      ::rmdir(directory);
    }
    return why;
  });
  if (!probe.finished) return "the probe for a mount namespace did not finish";
  return probe.details;
}

}  // namespace trel::testing

#endif  // TREL_TESTS_STORAGE_CHILD_PROCESS_H_
