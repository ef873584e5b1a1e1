// The rules of replaceFile beyond the plain case: wherever the plain write (open, truncate,
// write) works, the replacement works and leaves the file as the plain write would; old content
// survives a failure; new files of writers that died are cleaned up. Permissions are tried as an
// unprivileged user in a forked child, since the tests run as root.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/child_process.h"
#include "storage/endpoint.h"
#include "storage/identity.h"
#include "storage/protected_file.h"
#include "support/storage_test_support.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::host::LogLine;

constexpr uid_t kRoot = 0;
// The cases below pass this number as a group id as well as a user id.
constexpr uid_t kNobody = kUnprivilegedUid;
constexpr RunAs kAsNobody{kUnprivilegedUid, kUnprivilegedGid};

LogLine inPlace(const std::string& reason) { return info("writing in place: " + reason); }

// Distinct bytes for the old and the new content, of different lengths.
const Bytes kOld = Bytes(50, 0x6F);
// The new bytes run from 0x20 to 0x73. Over the length of the old content they reach only 0x51, so
// none of them equals the old 0x6F in that stretch, and a single byte that is not restored after a
// failed write shows up.
const Bytes kNew = [] {
  Bytes bytes(84);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x20 + i);
  return bytes;
}();

// Gives 84 when the content is in place, whether by rename or by writing over the file, and -1 on
// failure. Which way was taken has to be read from the inode and the log.
int32_t writeNew(const std::string& path) {
  return writeFile(path.c_str(), kNew.data(), static_cast<uint32_t>(kNew.size()));
}

// Tells the two ways of writing apart. Written in place, a file keeps all of these facts; replaced
// atomically, it has another inode while owner, group and mode stay as they were.
struct Facts {
  ino_t inode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  bool operator==(const Facts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Facts& f) {
  // Printed when a comparison fails. The stream keeps its number base, so it is set back to
  // decimal before the link count.
  return out << "{inode " << f.inode << ", " << f.uid << ":" << f.gid << ", mode 0" << std::oct
             << f.mode << std::dec << ", links " << f.links << "}";
}

// The facts of what `path` names (not following a final symbolic link).
Facts factsOf(const std::string& path) {
  struct stat status {};
  // A missing path gives all zeros instead of a failure, so the facts may be taken before the file
  // exists, as for a dangling link.
  if (::lstat(path.c_str(), &status) != 0) return {};
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky.
  return {status.st_ino, status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink};
}

// A file at `path` with `bytes`, owner and mode.
void place(const std::string& path, const Bytes& bytes, uid_t uid, gid_t gid, mode_t mode) {
  writeBytes(path, bytes);
  // The owner is set before the mode, since chown can clear set-id bits. A failing ASSERT leaves
  // only this helper, not the test that called it.
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void makeDirectory(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  // The mode given to mkdir is reduced by the umask, so the exact bits, such as 01777, are set
  // afterwards.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A value longer than `room` makes the call fail, which looks the same as a missing attribute.
// That is why the label of 300 bytes is read with room for 512.
std::optional<std::string> attribute(const std::string& path, const char* name, size_t room = 256) {
  std::string value(room, '\0');
  const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<size_t>(size));
  return value;
}

bool setAttribute(const std::string& path, const char* name, const std::string& value) {
  // With flags 0 the attribute is created or overwritten, so the same call serves for the first
  // label and for later ones.
  return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

constexpr char kLabel[] = "security.selinux";
// The length 23 takes in the zero byte after the 22 visible characters; built from the literal
// alone, the string would lose it. The comparison then demands that the zero byte be carried over
// too.
const std::string kEfsLabel("u:object_r:efs_file:s0\0", 23);

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test body itself.
#define SKIP_UNLESS_ROOT() \
  if (!runningAsRoot()) GTEST_SKIP() << "needs root to set owners and to drop to another user"

class ReplaceRulesTest : public ProtectedDirectoryTest {
 protected:
  void SetUp() override {
    ProtectedDirectoryTest::SetUp();
    // Every user may reach the test's directory; what it may do there each case decides.
    ::chmod(directory_.c_str(), 0755);
  }
  std::string at(const std::string& name) const { return directory_ + "/" + name; }
};

// ---- Atomic replacement keeps what the plain write keeps ----------------------------------------

TEST_F(ReplaceRulesTest, OwnerAndModeOfTheOldFileAreKept) {
  SKIP_UNLESS_ROOT();
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  // A new file would be root's, mode 0600 under this umask.
  const mode_t savedUmask = ::umask(077);
  // Each row differs in owner, group or mode from what root would create under this umask, so
  // anything not carried over to the new file shows.
  for (const Case c :
       {Case{kNobody, kNobody, 0604}, Case{kNobody, kRoot, 0640}, Case{kRoot, kNobody, 0660},
        Case{kRoot, kRoot, 0644}, Case{kRoot, kRoot, 0400}, Case{kNobody, kNobody, 02660}}) {
    SCOPED_TRACE(::testing::Message() << c.uid << ":" << c.gid << " 0" << std::oct << c.mode);
    const std::string path = at("file");
    place(path, kOld, c.uid, c.gid, c.mode);
    const Facts before = factsOf(path);
    trelHostLogClear();

    EXPECT_EQ(writeNew(path), 84);
    EXPECT_EQ(readBytes(path), kNew);
    const Facts after = factsOf(path);
    EXPECT_NE(after.inode, before.inode) << "replaced atomically";
    // The new inode is put on both sides to take it out of the comparison, since the line above
    // has already checked that it changed. What remains is owner, group, mode and a single link.
    EXPECT_EQ(after, (Facts{after.inode, c.uid, c.gid, c.mode, 1}));
    EXPECT_THAT(capturedLog(), IsEmpty());
    EXPECT_THAT(entries(directory_), ElementsAre("file"));
    std::filesystem::remove(path);
  }
  ::umask(savedUmask);
}

TEST_F(ReplaceRulesTest, TheSecurityLabelIsCarriedOverOrKeptInPlace) {
  SKIP_UNLESS_ROOT();
  const std::string own = at("own");
  makeDirectory(own, kNobody, kNobody, 0755);
  const std::string path = own + "/file";
  place(path, kOld, kNobody, kNobody, 0600);
  // Whether labels can be set depends on the kernel and the file system. Without them there is
  // nothing to carry over, so the test is skipped and does not fail.
  if (!setAttribute(path, kLabel, kEfsLabel)) GTEST_SKIP() << "no security labels settable here";

  // Root may set a label: the new file takes the old one's.
  const ino_t first = factsOf(path).inode;
  EXPECT_EQ(writeNew(path), 84);
  EXPECT_NE(factsOf(path).inode, first);
  EXPECT_EQ(attribute(path, kLabel), kEfsLabel);
  EXPECT_THAT(capturedLog(), IsEmpty());

  // A label too long to be read whole cannot be carried over: the file is written in place and
  // keeps it.
  const std::string longLabel(300, 'L');
  ASSERT_TRUE(setAttribute(path, kLabel, longLabel));
  const Facts labelled = factsOf(path);
  trelHostLogClear();
  // The old bytes are written this time, because the previous step left the new ones in the file
  // and equal content would prove nothing.
  EXPECT_EQ(writeFile(path.c_str(), kOld.data(), 50), 50);
  EXPECT_EQ(readBytes(path), kOld);
  // The facts include the inode, so equality means that the file was written in place.
  EXPECT_EQ(factsOf(path), labelled);
  EXPECT_EQ(attribute(path, kLabel, 512), longLabel);
  EXPECT_THAT(capturedLog(), ElementsAre(inPlace("security label not kept")));

  // An unprivileged writer keeps the label too: carried over where it may set labels (some
  // kernels without a security module let a file's owner do so), in place where it may not.
  ASSERT_TRUE(setAttribute(path, kLabel, kEfsLabel));
  const std::string probe = own + "/probe";
  // The same user first tries to label a file of its own. The outcome decides which of the two
  // branches below is expected, so the test holds on both kinds of kernel.
  const ChildReport mayLabel = inChild(kAsNobody, [&] {
    writeBytes(probe, {});
    return setAttribute(probe, kLabel, kEfsLabel) ? 1 : 0;
  });
  ASSERT_TRUE(mayLabel.finished);
  // The probe has to go before the last check, which allows nothing but the file itself in the
  // directory.
  std::filesystem::remove(probe);
  const Facts before = factsOf(path);
  const ChildReport child = inChild(kAsNobody, [&] { return writeNew(path); });
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.result, 84);
  EXPECT_EQ(readBytes(path), kNew);
  EXPECT_EQ(attribute(path, kLabel), kEfsLabel);
  if (mayLabel.result == 1) {
    EXPECT_THAT(child.log, IsEmpty());
    EXPECT_NE(factsOf(path).inode, before.inode);
  } else {
    EXPECT_THAT(child.log, ElementsAre(inPlace("security label not kept")));
    EXPECT_EQ(factsOf(path), before);
  }
  EXPECT_EQ(factsOf(path).uid, kNobody);
  EXPECT_EQ(factsOf(path).mode, 0600u);
  EXPECT_THAT(entries(own), ElementsAre("file"));
}

TEST_F(ReplaceRulesTest, OtherExtendedAttributesAreKeptByWritingInPlace) {
  const std::string path = at("file");
  writeBytes(path, kOld);
  if (!setAttribute(path, "user.note", "kept")) GTEST_SKIP() << "no user attributes here";
  const Facts before = factsOf(path);
  EXPECT_EQ(writeNew(path), 84);
  EXPECT_EQ(readBytes(path), kNew);
  // Same inode, same file: the attribute survives because nothing was replaced. A new file would
  // have started without it.
  EXPECT_EQ(factsOf(path), before);
  EXPECT_EQ(attribute(path, "user.note"), "kept");
  EXPECT_THAT(capturedLog(), ElementsAre(inPlace("extended attributes")));
}

// ---- As an unprivileged user -------------------------------------------------------------------

TEST_F(ReplaceRulesTest, AnUnprivilegedWriterSucceedsWhereThePlainWriteDoes) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* name;
    uid_t directoryOwner;  // mode 0755: only its owner may create files in it
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    // The byte count or -1, just as the plain write would give it. The expected content follows
    // from it: new for 84, old for -1.
    int32_t result;
    std::vector<LogLine> log;
    bool sameInode;  // written in place, or untouched
  };
  const LogLine noNewFile = inPlace("no new file can be made in the directory");
  // The rows combine two questions: may the user create a file in the directory, and could that
  // file get the old one's owner and group? An unprivileged user cannot give a file to root or to
  // a group it is not in, so those rows end in place. A rename needs rights on the directory only,
  // so the read-only file could be replaced; it must not be, because the plain write fails there.
  const Case cases[] = {
      {"a directory it cannot create files in, its own file",
       kRoot,
       kNobody,
       kNobody,
       0600,
       84,
       {noNewFile},
       true},
      {"a directory it cannot create files in, a file any user may write",
       kRoot,
       kRoot,
       kRoot,
       0666,
       84,
       {noNewFile},
       true},
      {"a directory it cannot create files in, a file it may write but not read",
       kRoot,
       kNobody,
       kNobody,
       0200,
       84,
       {noNewFile},
       true},
      {"its own directory, its own file of mode 0604",
       kNobody,
       kNobody,
       kNobody,
       0604,
       84,
       {},
       false},
      {"its own directory, root's file any user may write",
       kNobody,
       kRoot,
       kRoot,
       0666,
       84,
       {inPlace("owner not kept")},
       true},
      {"its own directory, its own file of a group it is not in",
       kNobody,
       kNobody,
       kRoot,
       0664,
       84,
       {inPlace("owner not kept")},
       true},
      {"its own directory, its own read-only file: the plain write fails too",
       kNobody,
       kNobody,
       kNobody,
       0444,
       -1,
       {error("failed to open file")},
       true},
      {"a directory it cannot create files in, a file it may not write",
       kRoot,
       kRoot,
       kRoot,
       0644,
       -1,
       {error("failed to open file")},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a numbered directory of its own, since the owner of the directory is part of
    // the case.
    const std::string directory = at("case" + std::to_string(n++));
    makeDirectory(directory, c.directoryOwner, c.directoryOwner, 0755);
    const std::string path = directory + "/file";
    place(path, kOld, c.fileOwner, c.fileGroup, c.fileMode);
    const Facts before = factsOf(path);

    // The write runs in another process, so neither its result nor its log lines reach this one by
    // themselves; both come back in the report.
    const ChildReport child = inChild(kAsNobody, [&] { return writeNew(path); });
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.result, c.result);
    EXPECT_THAT(child.log, ElementsAreArray(c.log));
    EXPECT_EQ(readBytes(path), c.result == 84 ? kNew : kOld);
    const Facts after = factsOf(path);
    // Compares two truth values, so a row fails both when an expected replacement did not happen
    // and when an unexpected one did.
    EXPECT_EQ(after.inode == before.inode, c.sameInode);
    EXPECT_EQ(after, (Facts{after.inode, before.uid, before.gid, before.mode, 1}))
        << "owner, group and mode as the plain write leaves them";
    EXPECT_THAT(entries(directory), ElementsAre("file")) << "nothing left beside it";
  }
}

TEST_F(ReplaceRulesTest, TheStoringMethodsWorkInADirectoryTheyCannotCreateFilesIn) {
  SKIP_UNLESS_ROOT();
  // The protected directory is root's; the application's files in it are its own.
  place(trelPath_, bytesOf("https://old.example.org/IssueCard.do"), kNobody, kNobody, 0600);
  place(uidPath_, Bytes(84, 'o'), kNobody, kNobody, 0600);
  const LogLine noNewFile = inPlace("no new file can be made in the directory");
  const std::string cplc(84, 'C');

  // SetUp gave the directory mode 0755, so only its owner may create files in it, and the child
  // has to write over its own file.
  const ChildReport url =
      inChild(kAsNobody, [] { return saveEndpoint("other.example.org", "8080"); });
  ASSERT_TRUE(url.finished);
  // The storing methods answer 0 for success, not the byte count that writeFile returns.
  EXPECT_EQ(url.result, 0);
  EXPECT_THAT(url.log, ElementsAre(noNewFile));
  EXPECT_EQ(readBytes(trelPath_), bytesOf("https://other.example.org:8080/IssueCard.do"));

  const ChildReport text = inChild(kAsNobody, [&] { return saveCplcText(cplc); });
  ASSERT_TRUE(text.finished);
  EXPECT_EQ(text.result, 0);
  EXPECT_THAT(text.log, ElementsAre(noNewFile));
  EXPECT_EQ(readBytes(uidPath_), bytesOf(cplc));
  EXPECT_THAT(entries(directory_), ElementsAre("trel_cplc", "trel_url"));
}

// ---- Links, names and other things at the path --------------------------------------------------

TEST_F(ReplaceRulesTest, ASymbolicLinksTargetIsReplacedInItsOwnDirectoryAndTheLinkStays) {
  const std::string elsewhere = at("elsewhere");
  std::filesystem::create_directory(elsewhere);
  const std::string target = elsewhere + "/target";
  struct Case {
    const char* name;
    bool targetExists;
    std::vector<std::pair<std::string, std::string>> links;  // name in the directory, link text
  };
  // A relative text counts from the directory of the link that holds it, not from the working
  // directory. The chain adds a second hop with "." and ".." in its text. In the dangling row no
  // old file exists, so there is no owner or mode to keep.
  const Case cases[] = {
      {"to a file, absolute", true, {{"link", target}}},
      {"to a file, relative to the link's directory", true, {{"link", "elsewhere/target"}}},
      {"dangling: the target is created", false, {{"link", target}}},
      {"a chain of two links", true, {{"link", "hop"}, {"hop", "elsewhere/./../elsewhere/target"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    // As root the target gets another owner, so that a lost owner would be noticed. Without root
    // chown to another user fails, and the writer's own ids are used.
    if (c.targetExists)
      place(target, kOld, runningAsRoot() ? kNobody : ::geteuid(), ::getegid(), 0604);
    const Facts targetBefore = factsOf(target);
    // The first argument is the text stored in the link, the second the place of the link. The
    // text is kept as given, so it can be compared unchanged after the write.
    for (const auto& [name, text] : c.links) std::filesystem::create_symlink(text, at(name));
    trelHostLogClear();

    EXPECT_EQ(writeNew(at("link")), 84);
    EXPECT_THAT(capturedLog(), IsEmpty()) << "replaced atomically, not in place";
    for (const auto& [name, text] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(at(name))) << name;
      EXPECT_EQ(std::filesystem::read_symlink(at(name)), text) << name;
    }
    EXPECT_EQ(readBytes(target), kNew);
    const Facts targetAfter = factsOf(target);
    if (c.targetExists) {
      EXPECT_NE(targetAfter.inode, targetBefore.inode) << "replaced, not written over";
      EXPECT_EQ(targetAfter,
                (Facts{targetAfter.inode, targetBefore.uid, targetBefore.gid, 0604, 1}));
    }
    EXPECT_THAT(entries(elsewhere), ElementsAre("target")) << "nothing left beside the target";
    for (const auto& link : c.links) std::filesystem::remove(at(link.first));
    // With the links gone, only the subdirectory may be left; a new file made beside the link
    // instead of beside its target would still be here.
    EXPECT_THAT(entries(directory_), ElementsAre("elsewhere")) << "nothing left beside the link";
  }
}

TEST_F(ReplaceRulesTest, LinksThatNeverEndFailAtTheOpenAsThePlainWriteDoes) {
  // The link names itself. Code that follows links on its own needs a bound, or it would not
  // return from this path.
  std::filesystem::create_symlink("loop", at("loop"));
  EXPECT_EQ(writeNew(at("loop")), -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
  EXPECT_TRUE(std::filesystem::is_symlink(at("loop")));
  EXPECT_THAT(entries(directory_), ElementsAre("loop"));
}

TEST_F(ReplaceRulesTest, ALinkIntoADirectoryTheWriterCannotCreateFilesInIsWrittenThrough) {
  SKIP_UNLESS_ROOT();
  const std::string locked = at("locked");
  makeDirectory(locked, kRoot, kRoot, 0755);
  const std::string target = locked + "/target";
  place(target, kOld, kNobody, kNobody, 0600);
  const std::string own = at("own");
  makeDirectory(own, kNobody, kNobody, 0755);
  std::filesystem::create_symlink(target, own + "/link");
  const Facts before = factsOf(target);
  // Creating files beside the link does not help: the new file belongs beside the target.
  const ChildReport child = inChild(kAsNobody, [&] { return writeNew(own + "/link"); });
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.result, 84);
  EXPECT_THAT(child.log, ElementsAre(inPlace("no new file can be made in the directory")));
  EXPECT_EQ(readBytes(target), kNew);
  EXPECT_EQ(factsOf(target), before);
  EXPECT_TRUE(std::filesystem::is_symlink(own + "/link"));
  // Shows that no new file was made beside the link, though the child had the right to do so.
  EXPECT_THAT(entries(own), ElementsAre("link"));
}

TEST_F(ReplaceRulesTest, AHardLinkIsNotSplit) {
  const std::string path = at("file");
  const std::string other = at("other");
  writeBytes(path, kOld);
  std::filesystem::create_hard_link(path, other);
  const Facts before = factsOf(path);
  EXPECT_EQ(writeNew(path), 84);
  EXPECT_EQ(readBytes(path), kNew);
  EXPECT_EQ(readBytes(other), kNew);
  // A rename would give this name a new file and leave the other name with the old content. Equal
  // facts, the inode and both links included, show that it was written over instead.
  EXPECT_EQ(factsOf(path), before);
  EXPECT_EQ(before.links, 2u);
  EXPECT_THAT(capturedLog(), ElementsAre(inPlace("hard link")));
}

TEST_F(ReplaceRulesTest, NamesUpTo255BytesAreReplacedAtomically) {
  // A file name may have 255 bytes. The new file's name adds a dot in front and an ending, so at
  // the upper lengths it cannot contain the whole name and still be allowed; even then the write
  // must not fall back in place.
  for (const size_t length : {245, 246, 250, 254, 255}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::string path = at(name);
    trelHostLogClear();
    EXPECT_EQ(writeFile(path.c_str(), kOld.data(), 50), 50) << "created";
    const ino_t first = factsOf(path).inode;
    EXPECT_EQ(writeNew(path), 84) << "replaced";
    EXPECT_EQ(readBytes(path), kNew);
    EXPECT_NE(factsOf(path).inode, first);
    EXPECT_THAT(capturedLog(), IsEmpty());
    EXPECT_THAT(entries(directory_), ElementsAre(name));
    std::filesystem::remove(path);
  }
  // A name the system does not allow fails at the open, as the plain write does.
  EXPECT_EQ(writeNew(at(std::string(256, 'n'))), -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
  EXPECT_THAT(entries(directory_), IsEmpty());
}

TEST_F(ReplaceRulesTest, ADirectoryAtThePathFailsAtTheOpen) {
  const std::string path = at("file");
  // The empty directory is the riskier of the two, since a plain remove would succeed on it and
  // make way for the file.
  for (const bool withEntry : {false, true}) {
    SCOPED_TRACE(withEntry);
    std::filesystem::create_directory(path);
    if (withEntry) writeBytes(path + "/inside", {1, 2});
    trelHostLogClear();
    EXPECT_EQ(writeNew(path), -1);
    EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_THAT(entries(directory_), ElementsAre("file"));
    std::filesystem::remove_all(path);
  }
  // The CPLC file's method logs the same line.
  std::filesystem::create_directory(uidPath_);
  trelHostLogClear();
  EXPECT_EQ(saveCplcText(std::string(84, 'C')), -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
}

// A path that names a descriptor (/dev/fd/N, /dev/stdout) leads where the descriptor leads: a
// file with a name there is replaced beside that name, a file without one or a pipe is written
// through the descriptor.
TEST_F(ReplaceRulesTest, APathNamingADescriptorLeadsWhereTheDescriptorLeads) {
  const auto named = [](int fd) { return "/dev/fd/" + std::to_string(fd); };
  {
    SCOPED_TRACE("a file with a name: replaced beside it, under its own name");
    const std::string path = at("file");
    writeBytes(path, kOld);
    const ino_t before = inodeOf(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeNew(named(fd)), 84);
    ::close(fd);
    EXPECT_EQ(readBytes(path), kNew);
    EXPECT_NE(inodeOf(path), before);
    EXPECT_THAT(capturedLog(), IsEmpty());
    EXPECT_THAT(entries(directory_), ElementsAre("file"));
  }
  {
    SCOPED_TRACE("an unlinked file: written through the descriptor, no file made for it");
    const std::string path = at("gone");
    writeBytes(path, kOld);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::unlink(path.c_str());
    trelHostLogClear();
    EXPECT_EQ(writeNew(named(fd)), 84);
    Bytes got(100, 0);
    got.resize(static_cast<size_t>(std::max<ssize_t>(::pread(fd, got.data(), got.size(), 0), 0)));
    ::close(fd);
    EXPECT_EQ(got, kNew);
    EXPECT_THAT(capturedLog(), ElementsAre(inPlace("unlinked file")));
    EXPECT_THAT(entries(directory_), ElementsAre("file"));
  }
  {
    SCOPED_TRACE("a pipe: written into");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    trelHostLogClear();
    EXPECT_EQ(writeNew(named(ends[1])), 84);
    ::close(ends[1]);
    Bytes got(100, 0);
    got.resize(static_cast<size_t>(std::max<ssize_t>(::read(ends[0], got.data(), got.size()), 0)));
    ::close(ends[0]);
    EXPECT_EQ(got, kNew);
    EXPECT_THAT(capturedLog(), ElementsAre(inPlace("not a regular file")));
    EXPECT_THAT(entries(directory_), ElementsAre("file"));
  }
}

TEST_F(ReplaceRulesTest, AFifoAtThePathIsWrittenInto) {
  const std::string path = at("fifo");
  // The reading end is open before the write, because opening a FIFO for writing without a reader
  // blocks or fails.
  const int reader = makeOpenFifo(path);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(writeFile(path.c_str(), kNew.data(), 4), 4);
  uint8_t got[4] = {};
  // The bytes arrive at the reader that was open before. A rename would have put a regular file at
  // the path and left the reader with nothing.
  EXPECT_EQ(::read(reader, got, sizeof got), 4);
  EXPECT_EQ(Bytes(got, got + 4), Bytes(kNew.begin(), kNew.begin() + 4));
  EXPECT_THAT(capturedLog(), ElementsAre(inPlace("not a regular file")));
  ::close(reader);
}

// ---- A failed write in place keeps the old content ---------------------------------------------

// The first call writes 10 bytes, every later one fails: the file is then half written.
int partialWrites = 0;
ssize_t writeTenBytesThenFail(int fd, const void* data, size_t size) {
  // The count runs on across the new file and the write in place. Where a new file can be made, it
  // takes the 10 bytes and the write in place fails at its first call; where none can be made, the
  // 10 bytes land on the old content.
  if (partialWrites++ == 0) return ::write(fd, data, std::min<size_t>(size, 10));
  errno = EIO;
  return -1;
}

int32_t replaceWithFailingWrite(const std::string& path) {
  partialWrites = 0;
  // Cast to a number so that the outcome can also travel back as the result of a child process.
  return static_cast<int32_t>(replaceFile(path.c_str(), kNew, writeTenBytesThenFail));
}

TEST_F(ReplaceRulesTest, AFailedWriteInPlaceWritesTheOldContentBack) {
  const auto failed = static_cast<int32_t>(ReplaceOutcome::kWriteFailed);
  {
    SCOPED_TRACE("a symbolic link: its target's new file, then the target in place");
    const std::string target = at("target");
    const std::string link = at("link");
    writeBytes(target, kOld);
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(replaceWithFailingWrite(link), failed);
    EXPECT_EQ(readBytes(target), kOld);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_THAT(capturedLog(), ElementsAre(inPlace("the new file cannot be written")));
  }
  {
    SCOPED_TRACE("a hard link, the file size limit reached half-way");
    const std::string path = at("linked");
    writeBytes(path, kOld);
    std::filesystem::create_hard_link(path, at("linked2"));
    trelHostLogClear();
    int32_t result = 0;
    {
      // Writing stops at byte 60, behind the old end at 50. Restoring therefore means writing back
      // the 50 bytes and also cutting the file to its old length.
      FileSizeLimit limit(60);  // the old 50 bytes fit, the new 84 do not
      result = writeNew(path);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(readBytes(path), kOld);
    EXPECT_EQ(readBytes(at("linked2")), kOld);
    EXPECT_THAT(capturedLog(), ElementsAre(inPlace("hard link")));
  }
  // Only this last block needs root, so it is left out without skipping the two before it.
  if (runningAsRoot()) {
    SCOPED_TRACE("a directory the writer cannot create files in");
    const std::string directory = at("locked");
    makeDirectory(directory, kRoot, kRoot, 0755);
    const std::string path = directory + "/file";
    place(path, kOld, kNobody, kNobody, 0600);
    // No new file is possible here, so the 10 bytes go straight into the target. Every later call
    // of the substitute fails, so the old content can come back only by a write that does not go
    // through it.
    const ChildReport child = inChild(kAsNobody, [&] { return replaceWithFailingWrite(path); });
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.result, failed);
    EXPECT_EQ(readBytes(path), kOld);
    EXPECT_THAT(child.log, ElementsAre(inPlace("no new file can be made in the directory")));
  }
}

// ---- New files of writers that died -------------------------------------------------------------

ssize_t dieWhileWriting(int, const void*, size_t) {
  ::raise(SIGKILL);
  // Not reached, as SIGKILL can be neither caught nor ignored, but the function has to return a
  // value.
  return -1;
}

// Leaves a new file beside `path` the way a writer killed between creating it and the rename
// does.
void killAWriterOf(const std::string& path) {
  // Without a user to switch to, the child runs as the user of the test, so the leftover belongs
  // to the same user as the next writer.
  const ChildReport child = inChild(std::nullopt, [&] {
    return static_cast<int32_t>(replaceFile(path.c_str(), kNew, dieWhileWriting));
  });
  // Confirms that the child died inside the write and did not get as far as the rename.
  ASSERT_EQ(child.signal, SIGKILL);
}

TEST_F(ReplaceRulesTest, NewFilesOfKilledWritersAreRemovedByTheNextReplacement) {
  const std::string path = at("file");
  writeBytes(path, kOld);
  // Each killed writer's own start removed the one before it: one is left, not three.
  for (int i = 0; i < 3; ++i) killAWriterOf(path);
  // Another file's, which did not exist: the open made it empty, as the plain write's open
  // does, and its new file is left to that file's next replacement.
  killAWriterOf(at("other"));
  const std::vector<std::string> left = entries(directory_);
  ASSERT_THAT(left, SizeIs(4));
  EXPECT_TRUE(left[0].starts_with(".file.")) << left[0];
  EXPECT_TRUE(left[1].starts_with(".other.")) << left[1];
  EXPECT_EQ(readBytes(path), kOld) << "a killed writer never touches the file";
  EXPECT_EQ(readBytes(at("other")), Bytes{});

  EXPECT_EQ(writeNew(path), 84);
  EXPECT_EQ(readBytes(path), kNew);
  EXPECT_THAT(capturedLog(), IsEmpty());
  const std::vector<std::string> after = entries(directory_);
  ASSERT_THAT(after, SizeIs(3));
  EXPECT_TRUE(after[0].starts_with(".other.")) << after[0];
  EXPECT_EQ(after[1], "file");

  EXPECT_EQ(writeFile(at("other").c_str(), kOld.data(), 50), 50);
  EXPECT_THAT(entries(directory_), ElementsAre("file", "other"));
}

// A writer that stops half-way until the test lets it go on.
int stoppedSignal[2] = {-1, -1};  // the writer tells the test it has stopped
int goOnSignal[2] = {-1, -1};     // the test tells it to go on
ssize_t stopOnce(int fd, const void* data, size_t size) {
  static bool stopped = false;
  if (!stopped) {
    stopped = true;
    char byte = 's';
    // One byte says that the writer has stopped; the read then blocks until the test sends a byte
    // back. At that moment the new file exists and is still empty.
    if (::write(stoppedSignal[1], &byte, 1) != 1 || ::read(goOnSignal[0], &byte, 1) != 1) {
      return -1;
    }
  }
  return ::write(fd, data, size);
}

TEST_F(ReplaceRulesTest, ALiveWritersNewFileIsLeftAlone) {
  const std::string path = at("file");
  writeBytes(path, kOld);
  // Both pipes are made before the fork, so that the two processes share them.
  ASSERT_EQ(::pipe(stoppedSignal), 0);
  ASSERT_EQ(::pipe(goOnSignal), 0);
  const pid_t writer = ::fork();
  // The child leaves by _exit, so it does not run on into the rest of the test and the teardown,
  // which belong to the parent.
  if (writer == 0) {
    ::_exit(replaceFile(path.c_str(), kNew, stopOnce) == ReplaceOutcome::kReplaced ? 0 : 1);
  }
  // Whatever fails below, the writer does not outlive the test.
  struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
      // Waits only if the signal could be sent, so that the killed child is collected and does not
      // remain as a zombie.
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } killOnExit{writer};
  char byte = 0;
  // Blocks until the writer is in the middle of its write; without this the replacement below
  // could run before the new file exists.
  ASSERT_EQ(::read(stoppedSignal[0], &byte, 1), 1);

  // Another replacement meanwhile: the stopped writer's new file must survive it.
  EXPECT_EQ(writeFile(path.c_str(), kOld.data(), 10), 10);
  const std::vector<std::string> during = entries(directory_);
  // The file and the stopped writer's new file. The test's own new file has already become the
  // target.
  ASSERT_THAT(during, SizeIs(2));
  EXPECT_TRUE(during[0].starts_with(".file.")) << during[0];

  ASSERT_EQ(::write(goOnSignal[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  // The child has been collected and its pid may be given to another process, so the guard must
  // not send a signal to it any more.
  killOnExit.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "its rename still succeeds";
  // The last rename wins: the 10 bytes written meanwhile are replaced by the stopped writer's 84.
  EXPECT_EQ(readBytes(path), kNew);
  EXPECT_THAT(entries(directory_), ElementsAre("file"));
  for (int* pipe : {stoppedSignal, goOnSignal}) {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
}

TEST_F(ReplaceRulesTest, OnlyTheLibrarysOwnNewFilesAreEverRemoved) {
  const std::string path = at("file");
  writeBytes(path, kOld);
  // Each name misses the form ".file.", number, "-", number, ".new" in one point: an extra ending,
  // a letter for a number, no leading dot, another file's name, one of the numbers missing, or
  // another ending. The symbolic link added below has the right form but is not a regular file.
  const std::vector<std::string> lookalikes = {
      ".file.12-3.new.bak", ".file.x-1.new", "file.1-2.new", ".filex.1-2.new",
      ".file.1-.new",       ".file.-2.new",  ".file.1-2.old"};
  for (const std::string& name : lookalikes) writeBytes(at(name), {1});
  std::filesystem::create_symlink(path, at(".file.7-7.new"));
  EXPECT_EQ(writeNew(path), 84);
  std::vector<std::string> expected = lookalikes;
  expected.push_back(".file.7-7.new");
  expected.push_back("file");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(directory_), expected);
  EXPECT_TRUE(std::filesystem::is_symlink(at(".file.7-7.new")));
}

TEST_F(ReplaceRulesTest, OnlyLeftoversOfTheWritersOwnUserAreRemoved) {
  SKIP_UNLESS_ROOT();
  // A sticky directory that every user may create files in, as the one the fault was seen in.
  // The file is the directory owner's, which fs.protected_regular lets every user open.
  const std::string shared = at("shared");
  makeDirectory(shared, kRoot, kRoot, 01777);
  const std::string path = shared + "/file";
  place(path, kOld, kRoot, kRoot, 0666);
  struct Leftover {
    const char* name;
    uid_t owner;
    bool hardLinked;  // a second name elsewhere in the test's directory
  };
  const Leftover leftovers[] = {
      {".file.100-1.new", kRoot, false},
      {".file.100-2.new", kNobody, false},
      {".file.100-3.new", kRoot, true},
      {".file.100-4.new", kNobody, true},
  };
  struct Case {
    const char* name;
    std::optional<RunAs> writer;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"root removes only root's own single-link leftover", std::nullopt, {".file.100-1.new"}},
      {"uid 65534 removes only its own single-link leftover", kAsNobody, {".file.100-2.new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Leftover& l : leftovers) {
      place(shared + "/" + l.name, {1, 2, 3}, l.owner, l.owner, 0600);
      if (l.hardLinked) std::filesystem::create_hard_link(shared + "/" + l.name, at(l.name));
    }
    const ChildReport child = inChild(c.writer, [&] { return writeNew(path); });
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.result, 84);
    EXPECT_EQ(readBytes(path), kNew);
    std::vector<std::string> expected = {"file"};
    for (const Leftover& l : leftovers) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), l.name) != c.removed.end();
      if (!removed) {
        expected.push_back(l.name);
        EXPECT_EQ(readBytes(shared + "/" + l.name), (Bytes{1, 2, 3})) << l.name;
        EXPECT_EQ(factsOf(shared + "/" + l.name).uid, l.owner) << l.name;
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(shared), expected);
    for (const Leftover& l : leftovers) {
      std::filesystem::remove(shared + "/" + l.name);
      std::filesystem::remove(at(l.name));
    }
  }
}

TEST_F(ReplaceRulesTest, NamesTakenInAdvanceByAnotherUserDoNotPushTheWriteInPlace) {
  SKIP_UNLESS_ROOT();
  const std::string shared = at("shared");
  makeDirectory(shared, kRoot, kRoot, 01777);
  const std::string path = shared + "/file";
  place(path, kOld, kNobody, kNobody, 0600);
  // Another user claims, and locks, the names a writer of a given pid would try if it counted
  // its new files (this process's writes so far stay far below the count); the writer runs as
  // that pid.
  constexpr uint32_t kClaimed = 2048;
  // The names contain the writer's pid, which is known only in the child, so claiming them and
  // writing happen in the same process.
  const ChildReport child = inChild(kAsNobody, [&] {
    std::vector<int> held;
    for (uint32_t n = 0; n < kClaimed; ++n) {
      const std::string name =
          shared + "/.file." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".new";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      // -2 marks a failed preparation and cannot be taken for the writer's own -1.
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return -2;
      // The descriptors stay open until the write is over, because closing one gives up its lock.
      held.push_back(fd);
    }
    const ino_t before = inodeOf(path);
    const int32_t result = writeNew(path);
    // Folds two checks into one number: 1 for 84 bytes written under a new inode, 84 if the file
    // was written in place, and otherwise the writer's error.
    return result == 84 && inodeOf(path) != before ? 1 : result;
  });
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.result, 1) << "replaced atomically";
  EXPECT_THAT(child.log, IsEmpty());
  EXPECT_EQ(readBytes(path), kNew);
  // 2048 claimed names and the file itself make 2049 entries, so neither a claimed name nor a new
  // file of the writer may be missing or left over.
  EXPECT_THAT(entries(shared), SizeIs(kClaimed + 1)) << "the claimed names are left alone";
}

}  // namespace
}  // namespace trel::testing
