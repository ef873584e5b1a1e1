// The writers under the kernel's rules for sticky directories, fs.protected_symlinks (a link of
// another user there is not followed) and fs.protected_regular (another user's file there is not
// opened to be created; at 2 in a group-writable one too), in each of their settings, against
// the plain write: writeFile, jniSaveURL, jniSaveCPLC and the tool's output writer must answer
// and leave what the plain write does, since the kernel, not the writer, decides which links may
// be followed. Also a pipe and an unlinked file named by a descriptor, which are written through
// that descriptor. The settings are machine-wide: the test sets them for its run only (ctest
// runs it alone under its resource lock) and puts them back on every way out, a killed test
// included.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jni/plain_write_comparison.h"
#ifdef TREL_WITH_TOOL
#include "ccm_tool/ccm_runner.h"
#include "cli/output_file.h"
#endif

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using trel::host::error;
using trel::host::LogLine;

// A user who is neither the writer nor the owner of the sticky directories.
constexpr uid_t kThirdUser = 65533;

// ---- The two settings, set for the test and put back ------------------------------------------

constexpr std::array<const char*, 2> kSysctls = {"/proc/sys/fs/protected_symlinks",
                                                 "/proc/sys/fs/protected_regular"};

std::optional<std::string> readSetting(const char* path) {
  std::ifstream in(path);
  std::string value;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// Writes `value` into the setting; "" or why not.
std::string writeSetting(const char* path, const std::string& value) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string(path) + ": " + std::strerror(errno);
  const bool written =
      ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  const int writeError = errno;
  ::close(fd);
  return written ? "" : std::string(path) + ": " + std::strerror(writeError);
}

// KernelSettings saves the two settings, lets the test change them, and puts them back when it
// goes out of scope. A guardian process of its own (in a session of its own, so that a signal to
// the test's process group spares it) waits on a pipe from the test and puts them back when the
// pipe closes without a word: the test died, however it was killed.
class KernelSettings {
 public:
  KernelSettings() {
    if (!runningAsRoot()) {
      why_ = "needs root to set fs.protected_symlinks and fs.protected_regular";
      return;
    }
    for (size_t i = 0; i < kSysctls.size(); ++i) {
      saved_[i] = readSetting(kSysctls[i]).value_or("");
      if (saved_[i].empty()) {
        why_ = std::string("this kernel has no ") + kSysctls[i];
        return;
      }
      // Written back as it is, to learn whether it can be written at all (a container may mount
      // /proc/sys read-only).
      if (std::string why = writeSetting(kSysctls[i], saved_[i]); !why.empty()) {
        why_ = "the setting cannot be changed here: " + why;
        return;
      }
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      why_ = "no pipe for the guardian";
      return;
    }
    guardian_ = ::fork();
    if (guardian_ == 0) {
      ::setsid();
      ::close(ends[1]);
      char word = 0;
      ssize_t got = 0;
      while ((got = ::read(ends[0], &word, 1)) < 0 && errno == EINTR) {
      }
      if (got != 1) putBack();
      ::_exit(0);
    }
    ::close(ends[0]);
    if (guardian_ < 0) {
      ::close(ends[1]);
      why_ = "no guardian process";
      return;
    }
    toGuardian_ = ends[1];
  }
  KernelSettings(const KernelSettings&) = delete;
  KernelSettings& operator=(const KernelSettings&) = delete;
  ~KernelSettings() {
    if (toGuardian_ < 0) return;
    putBack();
    const char word = 'r';  // put back already
    // A word that does not arrive is harmless: the guardian then reads the pipe's end and puts the
    // settings back once more. (With _FORTIFY_SOURCE glibc asks for write's result to be used.)
    [[maybe_unused]] const ssize_t sent = ::write(toGuardian_, &word, 1);
    ::close(toGuardian_);
    ::waitpid(guardian_, nullptr, 0);
  }

  // Why the settings cannot be changed here; "" when they can.
  const std::string& why() const { return why_; }

  // Sets both; "" or why not.
  std::string set(int symlinks, int regular) {
    std::string why = writeSetting(kSysctls[0], std::to_string(symlinks));
    if (why.empty()) why = writeSetting(kSysctls[1], std::to_string(regular));
    return why;
  }

 private:
  void putBack() const {
    for (size_t i = 0; i < kSysctls.size(); ++i) (void)writeSetting(kSysctls[i], saved_[i]);
  }

  std::string why_;
  std::array<std::string, 2> saved_;
  pid_t guardian_ = -1;
  int toGuardian_ = -1;
};

struct Setting {
  int symlinks;
  int regular;
  std::string name() const {
    return "protected_symlinks=" + std::to_string(symlinks) +
           " protected_regular=" + std::to_string(regular);
  }
};

// Each setting of each: links followed or not; files of others opened or not, in world-writable
// sticky directories only (1) or in group-writable ones too (2).
const Setting kSettings[] = {{0, 0}, {1, 1}, {1, 2}};

// ---- The situations ----------------------------------------------------------------------------

// A situation, and whether the setting has the kernel refuse its plain write.
struct Row {
  Situation situation;
  std::function<bool(const Setting&)> refused;
};

// d/sticky: a sticky directory every user may create files in, as /tmp; d/elsewhere: the
// writer's own directory.
std::string stickyDirectory(const std::string& d, mode_t mode = 01777, gid_t group = kRoot) {
  const std::string sticky = d + "/sticky";
  std::filesystem::create_directory(sticky);
  setOwner(sticky, kRoot, mode, group);
  return sticky;
}

std::string ownDirectory(const std::string& d, uid_t writer) {
  const std::string own = d + "/elsewhere";
  std::filesystem::create_directory(own);
  setOwner(own, writer, 0755);
  return own;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {{"a sticky directory: a third user's link to the writer's own file",
        Situation::Disk::kOrdinary,
        [](const std::string& d, uid_t writer) {
          placeFile(ownDirectory(d, writer) + "/target", kOld, writer, 0644);
          const std::string link = stickyDirectory(d) + "/file";
          std::filesystem::create_symlink("../elsewhere/target", link);
          setOwner(link, kThirdUser, 0);
          return link;
        }},
       [](const Setting& s) { return s.symlinks != 0; }},
      {{"a sticky directory: a third user's link to nothing, in the writer's own directory",
        Situation::Disk::kOrdinary,
        [](const std::string& d, uid_t writer) {
          ownDirectory(d, writer);
          const std::string link = stickyDirectory(d) + "/file";
          std::filesystem::create_symlink("../elsewhere/target", link);
          setOwner(link, kThirdUser, 0);
          return link;
        }},
       [](const Setting& s) { return s.symlinks != 0; }},
      {{"a sticky directory: the writer's own link to its own file", Situation::Disk::kOrdinary,
        [](const std::string& d, uid_t writer) {
          placeFile(ownDirectory(d, writer) + "/target", kOld, writer, 0644);
          const std::string link = stickyDirectory(d) + "/file";
          std::filesystem::create_symlink("../elsewhere/target", link);
          setOwner(link, writer, 0);
          return link;
        }},
       [](const Setting&) { return false; }},
      {{"a sticky directory: a third user's file any user may write", Situation::Disk::kOrdinary,
        [](const std::string& d, uid_t) {
          const std::string file = stickyDirectory(d) + "/file";
          placeFile(file, kOld, kThirdUser, 0666);
          return file;
        }},
       [](const Setting& s) { return s.regular >= 1; }},
      {{"a group-writable sticky directory: a third user's file any user may write",
        Situation::Disk::kOrdinary,
        [](const std::string& d, uid_t) {
          const std::string file = stickyDirectory(d, 01770, kNobody) + "/file";
          placeFile(file, kOld, kThirdUser, 0666);
          return file;
        }},
       [](const Setting& s) { return s.regular >= 2; }},
      {{"/dev/stdout to a pipe", Situation::Disk::kOrdinary,
        [](const std::string&, uid_t) { return std::string(); },
        Situation::Descriptor::kStandardOutputPipe},
       [](const Setting&) { return false; }},
      {{"/dev/fd/N of an unlinked file", Situation::Disk::kOrdinary,
        [](const std::string&, uid_t) { return std::string(); },
        Situation::Descriptor::kUnlinkedFile},
       [](const Setting&) { return false; }},
  };
  return table;
}

// The library's three writers and the tool's output writer, whose plain write is the shell's `>`.
std::vector<Call> allCalls() {
  std::vector<Call> calls = libraryCalls();
#ifdef TREL_WITH_TOOL
  calls.push_back({"ccm's output writer", Bytes(90, 't'), 0666, [](std::string& path) {
                     const Bytes content(90, 't');
                     std::string reason;
                     return ccm::writeOutputFile(path, content, &reason);
                   }});
#endif
  return calls;
}

class ProtectedSysctlsTest : public PlainWriteComparisonTest {};

TEST_F(ProtectedSysctlsTest, EveryWriterAnswersAndLeavesWhatThePlainWriteDoesUnderEachSetting) {
  if (const std::string why = whyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  KernelSettings settings;
  if (!settings.why().empty()) GTEST_SKIP() << settings.why();
  const std::vector<Call> calls = allCalls();
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name());
    ASSERT_EQ(settings.set(setting.symlinks, setting.regular), "");
    for (const Row& row : rows()) {
      // The setting is in force: the plain write itself is refused exactly where it says.
      for (const std::optional<RunAs>& writer :
           {std::optional<RunAs>(), std::optional(kAsNobody)}) {
        const Outcome plain = run(row.situation, writer,
                                  [](std::string& path) { return plainWrite(path, kOld, 0660); });
        EXPECT_EQ(plain.text.rfind("failed\n", 0) == 0, row.refused(setting))
            << row.situation.name << (writer ? ", as uid 65534" : ", as root") << "\n"
            << plain.text;
      }
      compare({row.situation}, calls, setting.name() + ": ");
    }
  }
}

// What a refusal by the kernel looks like to each writer's caller: the open failed, and nothing
// was written or made.
TEST_F(ProtectedSysctlsTest, AKernelRefusalIsEachWritersOpenFailure) {
  if (const std::string why = whyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  KernelSettings settings;
  if (!settings.why().empty()) GTEST_SKIP() << settings.why();
  ASSERT_EQ(settings.set(1, 2), "");
  const std::vector<LogLine> openFailed = {error("failed to open file")};
  struct Case {
    size_t row;
    const char* call;
    std::vector<LogLine> log;
  };
  const Case cases[] = {
      {0, "writeFile", openFailed},
      {0, "jniSaveCPLC", openFailed},
      // jniSaveURL reads the file first: the kernel does not follow the link for that either.
      {0,
       "jniSaveURL",
       {error("absent file"), error("failed to open file"), error("URL writing failed")}},
      {1,
       "jniSaveURL",
       {error("absent file"), error("failed to open file"), error("URL writing failed")}},
      // Reading another user's file is no creation: it is read, and only the write is refused.
      {3, "jniSaveURL", {error("failed to open file"), error("URL writing failed")}},
      {4, "writeFile", openFailed},
  };
  for (const Case& c : cases) {
    const Situation& situation = rows()[c.row].situation;
    SCOPED_TRACE(std::string(situation.name) + ": " + c.call);
    const auto call =
        std::find_if(libraryCalls().begin(), libraryCalls().end(),
                     [&](const Call& each) { return c.call == std::string(each.name); });
    ASSERT_NE(call, libraryCalls().end());
    const Outcome refused = run(situation, std::nullopt, call->store);
    const Outcome untouched =
        run(situation, std::nullopt, [](std::string&) { return false; });  // nothing written
    EXPECT_EQ(refused.text, untouched.text);
    EXPECT_THAT(refused.log, ::testing::ElementsAreArray(c.log));
  }
#ifdef TREL_WITH_TOOL
  // The tool names the file and the system's reason, exit status 2, and writes nothing.
  for (const size_t r : {size_t{0}, size_t{1}, size_t{3}}) {
    const Situation& situation = rows()[r].situation;
    SCOPED_TRACE(situation.name);
    const std::string directory = directory_ + "/tool" + std::to_string(r);
    std::filesystem::create_directory(directory);
    setOwner(directory, kNobody, 0755);
    const std::string path = situation.build(directory, kRoot);
    const std::string before = describe(directory);
    const tool::ToolRun built = tool::ccm({"build", "--out", path, "00A40400"});
    EXPECT_EQ(built.status, 2);
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(built.err, "ccm: " + path + ": Permission denied\n");
    const tool::ToolRun page =
        tool::ccm({"inspect", tool::kExamples + "/plain.bin", "--html", path});
    EXPECT_EQ(page.status, 2);
    EXPECT_EQ(page.err, "ccm: " + path + ": Permission denied\n");
    EXPECT_EQ(describe(directory), before);
  }
#endif
}

}  // namespace
}  // namespace trel::testing
