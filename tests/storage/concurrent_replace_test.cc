// Writers that replace a file while others read it: every read sees one whole content, never an
// empty or partly written file, and concurrent writers never collide on their new files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/storage_test_support.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace trel::testing {
namespace {

using ::testing::ElementsAre;

class ConcurrentReplaceTest : public ProtectedDirectoryTest {};

TEST_F(ConcurrentReplaceTest, ReadersSeeOneWholeContentOrTheOther) {
  const Bytes first(60, 'a');
  const Bytes second(40, 'b');
  const std::string path = directory_ + "/file";
  writeBytes(path, first);

  constexpr int kWritesPerWriter = 150;
  std::atomic<int> writersDone{0};
  std::atomic<int> failedWrites{0};
  auto writer = [&](const Bytes& content) {
    for (int i = 0; i < kWritesPerWriter; ++i) {
      if (writeFile(path.c_str(), content.data(), static_cast<uint32_t>(content.size())) !=
          static_cast<int32_t>(content.size())) {
        ++failedWrites;
      }
    }
    ++writersDone;
  };

  int reads = 0;
  int torn = 0;
  std::thread one(writer, std::cref(first));
  std::thread two(writer, std::cref(second));
  while (writersDone.load() < 2) {
    Bytes buffer(100, 0);
    const int32_t count = readFile(buffer.data(), path.c_str(), 100);
    buffer.resize(count > 0 ? static_cast<size_t>(count) : 0);
    if (buffer != first && buffer != second) ++torn;
    ++reads;
  }
  one.join();
  two.join();

  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_THAT(entries(directory_), ElementsAre("file")) << "a new file was left behind";
}

TEST_F(ConcurrentReplaceTest, ManyWritersNeverTakeEachOthersNewFilesForAbandoned) {
  // Every replacement first removes new files whose writers have died; a live writer's file must
  // never be among them, at any moment from its creation to its rename.
  const std::string path = directory_ + "/file";
  constexpr int kWriters = 6;
  constexpr int kWritesPerWriter = 100;
  std::atomic<int> failedWrites{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const Bytes content(static_cast<size_t>(10 + w), static_cast<uint8_t>('a' + w));
      for (int i = 0; i < kWritesPerWriter; ++i) {
        if (writeFile(path.c_str(), content.data(), static_cast<uint32_t>(content.size())) !=
            static_cast<int32_t>(content.size())) {
          ++failedWrites;
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_THAT(trel::host::capturedLog(), ::testing::IsEmpty()) << "no write fell back in place";
  EXPECT_THAT(entries(directory_), ElementsAre("file"));
}

}  // namespace
}  // namespace trel::testing
