// Running part of a test in a forked child: as an unprivileged user (the tests run as root, for
// whom permissions do not hold), or to be killed half-way. The child reports its result and its
// log lines through a pipe.
#ifndef TREL_TESTS_STORAGE_CHILD_PROCESS_H_
#define TREL_TESTS_STORAGE_CHILD_PROCESS_H_

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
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
  std::vector<host::LogLine> log;
};

struct RunAs {
  uid_t uid;
  gid_t gid;
};

// inChild runs `body` (answering an int32_t) in a forked child, as `user` when given (with no
// supplementary group), and answers what the child reported.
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
    const int32_t result = body();
    std::ostringstream report;
    report << result << "\n";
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
  while (std::getline(lines, line)) {
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    report.log.push_back({std::stoi(line.substr(0, first)),
                          line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  report.finished = true;
  return report;
}

}  // namespace trel::testing

#endif  // TREL_TESTS_STORAGE_CHILD_PROCESS_H_
