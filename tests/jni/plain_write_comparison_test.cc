// writeFile, jniSaveURL and jniSaveCPLC against the plain write they stand in for (open
// write-only, create, truncate, mode 0660; one write), over the situations a protected file can
// be found in: each call must answer what the plain write answers and leave the same files
// behind, as root and as another user. Every situation is built afresh in a child process with a
// mount namespace of its own, so that full and mounted-over file systems can be among them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
namespace {

using ::testing::ElementsAre;
using trel::host::info;
using trel::host::LogLine;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = kUnprivilegedUid;
constexpr RunAs kAsNobody{kUnprivilegedUid, kUnprivilegedGid};

// 50 bytes lie between the contents stored: shorter than the 84 bytes of writeFile and
// jniSaveCPLC, longer than the 43 of kUrl. A jniSaveURL that did not truncate would leave 7 old
// bytes at the end.
const Bytes kOld(50, 'o');
const std::string kCplc(84, 'C');
constexpr char kHost[] = "other.example.org";
constexpr char kPort[] = "8080";
// What jniSaveURL stores for kHost and kPort: the URL text, which is no known endpoint.
const std::string kUrl = "https://other.example.org:8080/IssueCard.do";

// The reference: exactly the plain write. True when it wrote the whole content.
bool plainWrite(const std::string& path, const Bytes& content) {
  // O_TRUNC empties an existing file before anything is written, so a write that then fails has
  // already lost the old content. The mode 0660 applies to a newly created file only, and less the
  // umask; an existing file keeps its own.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
  if (fd < 0) return false;
  const ssize_t wrote = ::write(fd, content.data(), content.size());
  ::close(fd);
  // A short write counts as a failure, and so does -1, which the signed comparison keeps from
  // matching a size.
  return wrote == static_cast<ssize_t>(content.size());
}

// One of the calls under test: what it stores, and the call itself, true on success.
struct Call {
  const char* name;
  Bytes content;
  std::function<bool(std::string&)> store;  // the path may be lent to a path global
};

const Call kCalls[] = {
    {"writeFile", Bytes(84, 'n'),
     [](std::string& path) {
       // Must stay equal to the Bytes(84, 'n') given as this row's content. writeFile answers the
       // number of bytes, here 84, while the two JNI calls answer 0 for success.
       const Bytes content(84, 'n');
       return writeFile(path.c_str(), content.data(), 84) == 84;
     }},
    {"jniSaveURL", bytesOf(kUrl),
     [](std::string& path) {
       // The global borrows the string's buffer, so it is valid only while `path` lives. The store
       // runs in a child process, which leaves the parent's globals as they were.
       TREL_PATH = path.data();
       FakeJni fake;
       return Java_com_trel_android_agent_JniUtils_jniSaveURL(
                  fake.env(), nullptr, fake.string(kHost), fake.string(kPort)) == 0;
     }},
    {"jniSaveCPLC", bytesOf(kCplc),
     [](std::string& path) {
       UID_PATH = path.data();
       FakeJni fake;
       return Java_com_trel_android_agent_JniUtils_jniSaveCPLC(fake.env(), nullptr,
                                                               fake.string(kCplc)) == 0;
     }},
};

// The uid serves as the group id too. lchown would act on a symbolic link itself but chmod follows
// it, so this is for files and directories; the links below keep the owner they were created with.
void setOwner(const std::string& path, uid_t uid, mode_t mode) {
  EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Mode and owner are set after the writing, so the umask does not alter them and a read-only mode
// does not hinder the writing.
void placeFile(const std::string& path, const Bytes& bytes, uid_t uid, mode_t mode) {
  writeBytes(path, bytes);
  setOwner(path, uid, mode);
}

// A situation: what is built in a fresh directory before the write (as root), and the path
// written. `writer` is the user who will write, for the cases that depend on it.
struct Situation {
  const char* name;
  // kSmall mounts a small file system on the directory before `build` runs. kSmallAndFull also
  // fills it, but only after `build`, so the files placed there have their blocks already.
  enum class Disk { kOrdinary, kSmall, kSmallAndFull } disk;
  std::function<std::string(const std::string& directory, uid_t writer)> build;
};

uid_t otherThan(uid_t writer) { return writer == kRoot ? kNobody : kRoot; }

// "Its own" means owned by uid 65534, which also owns the directory unless a row changes that. The
// rows run for root as well, and there the file belongs to someone else. The sticky row with the
// look-alike is the exception: its file belongs to whoever writes.
const Situation kSituations[] = {
    {"absent file", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) { return d + "/file"; }},
    {"its own file", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       placeFile(d + "/file", kOld, kNobody, 0600);
       return d + "/file";
     }},
    {"its own file, longer than the new content", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // At 200 bytes the old file is longer than each of the contents, so a missing truncation
       // would show as a tail of 'l'.
       placeFile(d + "/file", Bytes(200, 'l'), kNobody, 0640);
       return d + "/file";
     }},
    {"its own empty file", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       placeFile(d + "/file", {}, kNobody, 0660);
       return d + "/file";
     }},
    {"root's file of mode 0644", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // The owner of the directory could replace this file by a rename but may not open it for
       // writing. The plain write therefore fails for uid 65534, and a call that succeeded by
       // replacing the file would differ.
       placeFile(d + "/file", kOld, kRoot, 0644);
       return d + "/file";
     }},
    {"its own read-only file", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // Owning a file does not allow writing to it at mode 0444: the open fails for uid 65534,
       // although that user could change the mode or replace the file. Root is not held back by
       // the mode.
       placeFile(d + "/file", kOld, kNobody, 0444);
       return d + "/file";
     }},
    {"root's file any user may write, in root's directory", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // Uid 65534 may write the file but not create another beside it, so the only way to store
       // is in place, and owner and mode have to stay root's and 0666.
       setOwner(d, kRoot, 0755);
       placeFile(d + "/file", kOld, kRoot, 0666);
       return d + "/file";
     }},
    {"its own file in a directory it cannot create files in", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       setOwner(d, kRoot, 0755);
       placeFile(d + "/file", kOld, kNobody, 0600);
       return d + "/file";
     }},
    {"a sticky directory: its own file, and a look-alike of another user",
     Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t writer) {
       setOwner(d, kRoot, 01777);
       placeFile(d + "/file", kOld, writer, 0600);
       // Looks like a temporary file left by another user, whose files an ordinary writer cannot
       // remove from a sticky directory. It must be there afterwards with its three bytes, since
       // describe lists it.
       placeFile(d + "/.file.1234-5.new", {1, 2, 3}, otherThan(writer), 0600);
       return d + "/file";
     }},
    {"a sticky directory: root's file any user may write", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // Anyone may create files here, but the sticky bit keeps uid 65534 from renaming over
       // root's file. A new file can thus be made and still not take the place of the old one.
       setOwner(d, kRoot, 01777);
       placeFile(d + "/file", kOld, kRoot, 0666);
       return d + "/file";
     }},
    {"a symbolic link to its own file in another directory", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // The link has to remain a link and the target has to receive the content with its mode
       // 0604 kept. Replacing the link by a file would change both lines of the description.
       std::filesystem::create_directory(d + "/elsewhere");
       setOwner(d + "/elsewhere", kNobody, 0755);
       placeFile(d + "/elsewhere/target", kOld, kNobody, 0604);
       std::filesystem::create_symlink("elsewhere/target", d + "/file");
       return d + "/file";
     }},
    {"a dangling symbolic link", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       std::filesystem::create_directory(d + "/elsewhere");
       setOwner(d + "/elsewhere", kNobody, 0755);
       // A relative target is resolved from the link's own directory, so opening with O_CREAT
       // makes elsewhere/target and leaves the link alone.
       std::filesystem::create_symlink("elsewhere/target", d + "/file");
       return d + "/file";
     }},
    {"a hard link", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       placeFile(d + "/file", kOld, kNobody, 0600);
       // Both names share one file: after a write in place each shows the new content and 2 links.
       // A replaced file would leave the old bytes under /second and 1 link on each.
       std::filesystem::create_hard_link(d + "/file", d + "/second");
       return d + "/file";
     }},
    {"a file with an extended attribute", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       placeFile(d + "/file", kOld, kNobody, 0600);
       ::setxattr((d + "/file").c_str(), "user.note", "kept", 4, 0);
       return d + "/file";
     }},
    {"a directory at the path", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // Opening a directory for writing fails for root too, so the call must report failure and
       // leave the directory there.
       std::filesystem::create_directory(d + "/file");
       return d + "/file";
     }},
    {"a missing directory", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) { return d + "/missing/file"; }},
    {"a file mounted over the path", Situation::Disk::kOrdinary,
     [](const std::string& d, uid_t) {
       // The path shows the 30 bytes of /mounted, and a rename over a mount point is refused. A
       // write in place reaches /mounted as well, because the bind mount makes both names the same
       // file.
       placeFile(d + "/file", kOld, kNobody, 0600);
       placeFile(d + "/mounted", Bytes(30, 'm'), kNobody, 0600);
       EXPECT_EQ(
           ::mount((d + "/mounted").c_str(), (d + "/file").c_str(), nullptr, MS_BIND, nullptr), 0);
       return d + "/file";
     }},
    {"a full file system: its own file", Situation::Disk::kSmallAndFull,
     [](const std::string& d, uid_t) {
       // No block is free for a second file, but truncating this one gives back the room its 50
       // bytes took, and the new content fits there.
       placeFile(d + "/file", kOld, kNobody, 0600);
       return d + "/file";
     }},
    {"a full file system: absent file", Situation::Disk::kSmallAndFull,
     [](const std::string& d, uid_t) { return d + "/file"; }},
    {"a full file system: its own empty file", Situation::Disk::kSmallAndFull,
     [](const std::string& d, uid_t) {
       // Unlike the 50-byte file above, an empty one has no block to give back, so the new content
       // finds no room.
       placeFile(d + "/file", {}, kNobody, 0600);
       return d + "/file";
     }},
    {"a full file system: a symbolic link to its own file", Situation::Disk::kSmallAndFull,
     [](const std::string& d, uid_t) {
       placeFile(d + "/target", kOld, kNobody, 0600);
       std::filesystem::create_symlink("target", d + "/file");
       return d + "/file";
     }},
    {"a small file system with room for the new file", Situation::Disk::kSmall,
     [](const std::string& d, uid_t) {
       placeFile(d + "/file", kOld, kNobody, 0600);
       return d + "/file";
     }},
};

// Everything under `directory` (a file mounted over another shows as the mounted one), in a
// fixed order: kind, owner, mode, links and content of each entry. The filler is named only.
std::string describe(const std::string& directory) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string path = entry.path().string();
    const std::string name = path.substr(directory.size());
    // lstat describes a link itself instead of its target, which is what tells a kept link from a
    // file put in its place.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    std::ostringstream line;
    line << name << ": ";
    if (name == "/filler") {
      line << "filler";
    } else if (S_ISLNK(status.st_mode)) {
      line << "link to " << std::filesystem::read_symlink(path).string();
    } else {
      char mode[8];
      // Four octal digits at least, with the sticky bit included: 01777 gives "1777" and 0644
      // gives "0644". The mask allows no more than four, so 8 bytes are enough.
      std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
      line << (S_ISDIR(status.st_mode)   ? "directory "
               : S_ISREG(status.st_mode) ? "file "
                                         : "other ")
           << status.st_uid << ":" << status.st_gid << " " << mode << " links " << status.st_nlink;
      if (S_ISREG(status.st_mode)) {
        const std::optional<Bytes> bytes = readBytes(path);
        line << " \"" << (bytes ? std::string(bytes->begin(), bytes->end()) : "unreadable") << "\"";
      }
    }
    lines.push_back(line.str());
  }
  // Directory iteration has no defined order; without the sort, equal trees could give different
  // texts.
  std::sort(lines.begin(), lines.end());
  std::ostringstream text;
  for (const std::string& line : lines) text << line << "\n";
  return text.str();
}

class PlainWriteComparisonTest : public ProtectedDirectoryTest {
 protected:
  // The directory is opened to other users because the unprivileged writer has to pass through it
  // to reach the directory of its run.
  void SetUp() override {
    ProtectedDirectoryTest::SetUp();
    ::chmod(directory_.c_str(), 0755);
  }

  // Builds `situation` in a fresh directory, in a child with a mount namespace of its own, has
  // `writer` store through `store` and answers "ok" or "failed" followed by what is left.
  std::string run(const Situation& situation, std::optional<RunAs> writer,
                  const std::function<bool(std::string&)>& store) {
    // The number is taken in the parent, before the child starts; a child's own increment would be
    // lost and the next run would meet the same directory.
    const std::string directory = directory_ + "/run" + std::to_string(runs_++);
    const ChildReport child = inChild(std::nullopt, [&]() -> std::string {
      if (std::string why = enterOwnMountNamespace(); !why.empty()) return why;
      std::filesystem::create_directory(directory);
      if (situation.disk != Situation::Disk::kOrdinary) {
        if (std::string why = mountSmallFileSystem(directory); !why.empty()) return why;
      }
      // Comes after the mount, whose root would otherwise cover the directory that was given to
      // uid 65534.
      setOwner(directory, kNobody, 0755);
      std::string path = situation.build(directory, writer ? writer->uid : kRoot);
      if (situation.disk == Situation::Disk::kSmallAndFull) {
        if (std::string why = fillToTheLastBlock(directory + "/filler"); !why.empty()) return why;
      }
      bool stored = false;
      if (writer) {
        // The user is changed in a second child, so the outer one keeps the rights to fill the
        // disk and to read everything for the description. The outcome comes back as the result 1
        // or 0.
        const ChildReport written = inChild(writer, [&] { return store(path) ? 1 : 0; });
        if (!written.finished) return "the writer did not finish";
        stored = written.result == 1;
      } else {
        stored = store(path);
      }
      return (stored ? "ok\n" : "failed\n") + describe(directory);
    });
    EXPECT_TRUE(child.finished);
    return child.details;
  }

  int runs_ = 0;
};

// Each of the 22 situations is tried by 2 writers with 3 calls, 132 comparisons of two runs each.
// The plain write gets the same content as the call and a directory of its own, so neither run
// sees what the other left.
TEST_F(PlainWriteComparisonTest, EveryCallAnswersAndLeavesWhatThePlainWriteDoes) {
  if (const std::string why = whyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  struct Writer {
    const char* name;
    std::optional<RunAs> user;
  };
  const Writer writers[] = {{"root", std::nullopt}, {"uid 65534", kAsNobody}};
  for (const Situation& situation : kSituations) {
    for (const Writer& writer : writers) {
      std::string row = std::string(situation.name) + ", as " + writer.name + ":";
      for (const Call& call : kCalls) {
        SCOPED_TRACE(row + " " + call.name);
        const std::string plain = run(situation, writer.user, [&](std::string& path) {
          return plainWrite(path, call.content);
        });
        const std::string stored = run(situation, writer.user, call.store);
        EXPECT_EQ(stored, plain);
        // Takes the first line of the report, "ok" or "failed", giving for example "absent file,
        // as root: writeFile ok (same)".
        row += std::string(" ") + call.name + " " + stored.substr(0, stored.find('\n')) +
               (stored == plain ? " (same)" : " (DIFFERENT)");
      }
      // The table of the comparison, one row per situation and writer.
      std::printf("%s\n", row.c_str());
    }
  }
}

// The fault the comparison was made for, with each call's log: on a file system with no free
// block a new file cannot be written, and every call writes in place instead.
TEST_F(PlainWriteComparisonTest, OnAFullFileSystemEveryCallWritesInPlace) {
  if (const std::string why = whyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  const std::string small = directory_ + "/small";
  const ChildReport child = inChild(std::nullopt, [&]() -> std::string {
    if (std::string why = enterOwnMountNamespace(); !why.empty()) return why;
    std::filesystem::create_directory(small);
    if (std::string why = mountSmallFileSystem(small); !why.empty()) return why;
    trelPath_ = small + "/trel_url";
    uidPath_ = small + "/trel_cplc";
    // Both paths lie on the small file system and are set in the child only. The strings are
    // members, so the buffers the globals point to outlive the calls.
    TREL_PATH = trelPath_.data();
    UID_PATH = uidPath_.data();
    const std::string file = small + "/file";
    writeBytes(trelPath_, bytesOf("https://old.example.org/IssueCard.do"));
    writeBytes(uidPath_, Bytes(84, 'o'));
    writeBytes(file, kOld);
    // The three old files must exist before the disk is filled: their blocks are the room the
    // calls write into.
    if (std::string why = fillToTheLastBlock(small + "/filler"); !why.empty()) return why;
    trelHostLogClear();
    std::ostringstream report;
    const Bytes content(84, 'n');
    FakeJni fake;
    // The operands of << are evaluated from left to right since C++17, so the three calls run in
    // this order and describe sees the result of all of them.
    report << writeFile(file.c_str(), content.data(), 84) << " "
           << Java_com_trel_android_agent_JniUtils_jniSaveURL(
                  fake.env(), nullptr, fake.string(kHost), fake.string(kPort))
           << " "
           << Java_com_trel_android_agent_JniUtils_jniSaveCPLC(fake.env(), nullptr,
                                                               fake.string(kCplc))
           << "\n"
           << describe(small);
    jstring text = Java_com_trel_android_agent_JniUtils_jniGetCPLC(fake.env(), nullptr);
    report << "jniGetCPLC " << (text != nullptr ? fake.textOf(text) : "null") << "\n";
    return report.str();
  });
  ASSERT_TRUE(child.finished);
  // "84 0 0" is writeFile's byte count and the two JNI successes. Each file holds just its new
  // content and no temporary file is listed beside them.
  EXPECT_EQ(child.details,
            "84 0 0\n"
            "/file: file 0:0 0644 links 1 \"" +
                std::string(84, 'n') +
                "\"\n"
                "/filler: filler\n"
                "/trel_cplc: file 0:0 0644 links 1 \"" +
                kCplc +
                "\"\n"
                "/trel_url: file 0:0 0644 links 1 \"" +
                kUrl +
                "\"\n"
                "jniGetCPLC " +
                kCplc + "\n");
  const LogLine inPlace = info("writing in place: the new file cannot be written");
  // One line for each storing call; the log was cleared after the setup, and reading back with
  // jniGetCPLC adds no line.
  EXPECT_THAT(child.log, ElementsAre(inPlace, inPlace, inPlace));
}

}  // namespace
}  // namespace trel::testing
