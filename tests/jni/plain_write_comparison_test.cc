// writeFile, jniSaveURL and jniSaveCPLC against the plain write they stand in for (open
// write-only, create, truncate, mode 0660; one write), over the situations a protected file can
// be found in: each call must answer what the plain write answers and leave the same files
// behind, as root and as another user (plain_write_comparison.h).
#include "jni/plain_write_comparison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using trel::host::info;
using trel::host::LogLine;

const std::vector<Situation> kSituations = {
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

TEST_F(PlainWriteComparisonTest, EveryCallAnswersAndLeavesWhatThePlainWriteDoes) {
  if (const std::string why = whyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  compare(kSituations, libraryCalls(), "");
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
