// The comparison of the writers with the plain write they stand in for: writeFile, jniSaveURL and
// jniSaveCPLC against open(O_WRONLY | O_CREAT | O_TRUNC, 0660) and one write, and the tool's
// output writer against the shell's `>` (the same open, mode 0666). Each situation is built
// afresh in a child process with a mount namespace of its own (so that full and mounted-over file
// systems can be among them); the write runs in a child of its own, as root or as another user,
// and what it answered and left behind is compared with what the plain write answered and left.
#ifndef TREL_TESTS_JNI_PLAIN_WRITE_COMPARISON_H_
#define TREL_TESTS_JNI_PLAIN_WRITE_COMPARISON_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "storage/child_process.h"
#include "support/fake_jni_env.h"
#include "support/storage_test_support.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"
#include "trelagent_jni.h"

namespace trel::testing {

inline constexpr uid_t kRoot = 0;
inline constexpr uid_t kNobody = kUnprivilegedUid;
inline constexpr RunAs kAsNobody{kUnprivilegedUid, kUnprivilegedGid};

inline const Bytes kOld(50, 'o');
inline const std::string kCplc(84, 'C');
inline constexpr char kHost[] = "other.example.org";
inline constexpr char kPort[] = "8080";
// What jniSaveURL stores for kHost and kPort: the URL text, which is no known endpoint.
inline const std::string kUrl = "https://other.example.org:8080/IssueCard.do";

// The reference: exactly the plain write, with `mode` for a new file. True when it wrote the
// whole content.
inline bool plainWrite(const std::string& path, const Bytes& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  const ssize_t wrote = ::write(fd, content.data(), content.size());
  ::close(fd);
  return wrote == static_cast<ssize_t>(content.size());
}

// One of the writers under test: what it stores, the mode its plain write creates files with,
// and the call itself, true on success.
struct Call {
  const char* name;
  Bytes content;
  mode_t plainMode;
  std::function<bool(std::string&)> store;  // the path may be lent to a path global
};

inline const std::vector<Call>& libraryCalls() {
  static const std::vector<Call> calls = {
      {"writeFile", Bytes(84, 'n'), 0660,
       [](std::string& path) {
         const Bytes content(84, 'n');
         return writeFile(path.c_str(), content.data(), 84) == 84;
       }},
      {"jniSaveURL", bytesOf(kUrl), 0660,
       [](std::string& path) {
         TREL_PATH = path.data();
         FakeJni fake;
         return Java_com_trel_android_agent_JniUtils_jniSaveURL(
                    fake.env(), nullptr, fake.string(kHost), fake.string(kPort)) == 0;
       }},
      {"jniSaveCPLC", bytesOf(kCplc), 0660,
       [](std::string& path) {
         UID_PATH = path.data();
         FakeJni fake;
         return Java_com_trel_android_agent_JniUtils_jniSaveCPLC(fake.env(), nullptr,
                                                                 fake.string(kCplc)) == 0;
       }},
  };
  return calls;
}

// Sets owner, group and mode; a symbolic link gets only its owner (chmod would reach the target).
inline void setOwner(const std::string& path, uid_t uid, mode_t mode, gid_t gid) {
  EXPECT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  if (!std::filesystem::is_symlink(path)) {
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
}
inline void setOwner(const std::string& path, uid_t uid, mode_t mode) {
  setOwner(path, uid, mode, uid);
}

inline void placeFile(const std::string& path, const Bytes& bytes, uid_t uid, mode_t mode) {
  writeBytes(path, bytes);
  setOwner(path, uid, mode);
}

// A situation: what is built in a fresh directory before the write (as root), and the path
// written. `writer` is the user who will write, for the cases that depend on it.
struct Situation {
  const char* name;
  enum class Disk { kOrdinary, kSmall, kSmallAndFull } disk;
  std::function<std::string(const std::string& directory, uid_t writer)> build;
  // A descriptor the writer holds when it writes, which its path then names; made by the writer
  // itself, as a shell makes them for the command it starts.
  enum class Descriptor {
    kNone,
    kStandardOutputPipe,  // standard output is a pipe; the path is /dev/stdout
    kUnlinkedFile,        // a file it made and removed, still open; the path is /dev/fd/N
  } descriptor = Descriptor::kNone;
};

inline uid_t otherThan(uid_t writer) { return writer == kRoot ? kNobody : kRoot; }

inline std::string quoted(const std::optional<Bytes>& bytes) {
  return bytes ? "\"" + std::string(bytes->begin(), bytes->end()) + "\"" : "unreadable";
}

// Everything under `directory` (a file mounted over another shows as the mounted one), in a
// fixed order: kind, owner, mode, links and content of each entry. The filler is named only.
inline std::string describe(const std::string& directory) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string path = entry.path().string();
    const std::string name = path.substr(directory.size());
    struct stat status {};
    ::lstat(path.c_str(), &status);
    std::ostringstream line;
    line << name << ": ";
    if (name == "/filler") {
      line << "filler";
    } else if (S_ISLNK(status.st_mode)) {
      line << "link to " << std::filesystem::read_symlink(path).string() << " of " << status.st_uid;
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
      line << (S_ISDIR(status.st_mode)   ? "directory "
               : S_ISREG(status.st_mode) ? "file "
                                         : "other ")
           << status.st_uid << ":" << status.st_gid << " " << mode << " links " << status.st_nlink;
      if (S_ISREG(status.st_mode)) line << " " << quoted(readBytes(path));
    }
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::ostringstream text;
  for (const std::string& line : lines) text << line << "\n";
  return text.str();
}

// What the descriptors of a writer's situation received, read back after its write.
class WriterDescriptors {
 public:
  // Makes the descriptor in the writer's process and answers the path that names it, or
  // `path` when the situation has none.
  std::string open(Situation::Descriptor kind, const std::string& directory,
                   const std::string& path) {
    kind_ = kind;
    switch (kind) {
      case Situation::Descriptor::kNone:
        return path;
      case Situation::Descriptor::kStandardOutputPipe: {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) return "/no-pipe";
        ::close(ends[1]);
        fd_ = ends[0];
        return "/dev/stdout";
      }
      case Situation::Descriptor::kUnlinkedFile: {
        const std::string name = directory + "/unlinked";
        writeBytes(name, kOld);
        fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        ::unlink(name.c_str());
        return "/dev/fd/" + std::to_string(fd_);
      }
    }
    return path;
  }

  // What the pipe or the unlinked file holds now; "" for a situation without a descriptor.
  std::string received() {
    Bytes bytes;
    char chunk[4096];
    switch (kind_) {
      case Situation::Descriptor::kNone:
        return "";
      case Situation::Descriptor::kStandardOutputPipe: {
        ::close(STDOUT_FILENO);  // the pipe's only writing end
        for (ssize_t got; (got = ::read(fd_, chunk, sizeof chunk)) > 0;) {
          bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return "the pipe got " + quoted(bytes) + "\n";
      }
      case Situation::Descriptor::kUnlinkedFile: {
        for (off_t at = 0;;) {
          const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
          if (got <= 0) break;
          bytes.insert(bytes.end(), chunk, chunk + got);
          at += got;
        }
        struct stat status {};
        ::fstat(fd_, &status);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
        return std::string("the unlinked file: ") + mode + " links " +
               std::to_string(status.st_nlink) + " " + quoted(bytes) + "\n";
      }
    }
    return "";
  }

 private:
  Situation::Descriptor kind_ = Situation::Descriptor::kNone;
  int fd_ = -1;
};

// What one write answered and left behind, and the log of the writer.
struct Outcome {
  std::string text;  // "ok" or "failed", what its descriptors got, then the directory
  std::vector<host::LogLine> log;
};

class PlainWriteComparisonTest : public ProtectedDirectoryTest {
 protected:
  void SetUp() override {
    ProtectedDirectoryTest::SetUp();
    ::chmod(directory_.c_str(), 0755);
  }

  // Builds `situation` in a fresh directory, in a child with a mount namespace of its own, has
  // `writer` (root when not given) store through `store` in a child of its own, and answers what
  // it answered and left.
  Outcome run(const Situation& situation, std::optional<RunAs> writer,
              const std::function<bool(std::string&)>& store) {
    const std::string directory = directory_ + "/run" + std::to_string(runs_++);
    const ChildReport child = inChild(std::nullopt, [&]() -> std::string {
      if (std::string why = enterOwnMountNamespace(); !why.empty()) return why;
      std::filesystem::create_directory(directory);
      if (situation.disk != Situation::Disk::kOrdinary) {
        if (std::string why = mountSmallFileSystem(directory); !why.empty()) return why;
      }
      setOwner(directory, kNobody, 0755);
      std::string path = situation.build(directory, writer ? writer->uid : kRoot);
      if (situation.disk == Situation::Disk::kSmallAndFull) {
        if (std::string why = fillToTheLastBlock(directory + "/filler"); !why.empty()) return why;
      }
      const ChildReport written = inChild(writer, [&]() -> std::string {
        WriterDescriptors descriptors;
        std::string named = descriptors.open(situation.descriptor, directory, path);
        const bool stored = store(named);
        return (stored ? "ok\n" : "failed\n") + descriptors.received();
      });
      if (!written.finished) return "the writer did not finish";
      // The outer child reports the writer's log lines as its own.
      trelHostLogClear();
      for (const host::LogLine& line : written.log) {
        __android_log_print(line.priority, line.tag.c_str(), "%s", line.text.c_str());
      }
      return written.details + describe(directory);
    });
    EXPECT_TRUE(child.finished);
    return {child.details, child.log};
  }

  // The table of the comparison: for each situation and writer, each call's answer and whether
  // it is the plain write's; printed one row a line, and every difference is a failure.
  void compare(const std::vector<Situation>& situations, const std::vector<Call>& calls,
               const std::string& heading) {
    struct Writer {
      const char* name;
      std::optional<RunAs> user;
    };
    const Writer writers[] = {{"root", std::nullopt}, {"uid 65534", kAsNobody}};
    for (const Situation& situation : situations) {
      for (const Writer& writer : writers) {
        std::string row = heading + std::string(situation.name) + ", as " + writer.name + ":";
        for (const Call& call : calls) {
          SCOPED_TRACE(row + " " + call.name);
          const std::string plain = run(situation, writer.user, [&](std::string& path) {
                                      return plainWrite(path, call.content, call.plainMode);
                                    }).text;
          const std::string stored = run(situation, writer.user, call.store).text;
          EXPECT_EQ(stored, plain);
          row += std::string(" ") + call.name + " " + stored.substr(0, stored.find('\n')) +
                 (stored == plain ? " (same)" : " (DIFFERENT)");
        }
        std::printf("%s\n", row.c_str());
      }
    }
  }

  int runs_ = 0;
};

}  // namespace trel::testing

#endif  // TREL_TESTS_JNI_PLAIN_WRITE_COMPARISON_H_
