// ccm send without a card: --dry-run runs the library's pipeline and prints what would be sent,
// reaching no reader; a package the library refuses prints nothing to send. (With a card, through
// PC/SC: pcsc/ccm_pcsc_test.cc.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ccm_tool/ccm_runner.h"

namespace trel::tool {
namespace {

using nlohmann::json;

// The commands of examples/access-list.bin, as examples/access-list.txt writes them.
const char* const kCommands[] = {
    "00A4040008A000000151000000",
    "80E60C002107A000000151535008A00000015153504109A00000015153504101010002C9000000",
    "80F0400709A00000015153504101",
    "80F24000024F0000",
};

std::string spaced(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i < hex.size(); i += 2) text += (i ? " " : "") + hex.substr(i, 2);
  return text;
}

TEST(CcmSend, DryRunPrintsWhatWouldBeSentAndNeedsNoReader) {
  const ToolRun run = ccm({"send", kExamples + "/access-list.bin", "--dry-run", "-q", "--cplc-file",
                           kExamples + "/device.cplc"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected;
  for (const char* command : kCommands) expected += "> " + spaced(command) + "\n";
  EXPECT_EQ(run.out, expected);

  const ToolRun json = ccm({"send", kExamples + "/access-list.bin", "--dry-run", "--json", "-q",
                            "--cplc-file", kExamples + "/device.cplc"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["dryRun"], true);
  EXPECT_TRUE(doc["reader"].is_null());
  EXPECT_EQ(doc["cplc"]["from"], "argument");
  EXPECT_EQ(doc["verdict"]["endCode"], 0);
  ASSERT_EQ(doc["commands"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(doc["commands"][i], kCommands[i]);
  EXPECT_TRUE(doc["exchanges"].empty());
  EXPECT_EQ(doc["sent"], 0);
}

TEST(CcmSend, APackageTheLibraryRefusesSendsNothingAndSaysWhyAsDecodeDoes) {
  // wrong-device.bin does not allow the device of device.cplc.
  const std::vector<std::string> common = {kExamples + "/wrong-device.bin", "--cplc-file",
                                           kExamples + "/device.cplc"};
  std::vector<std::string> send = {"send", "--dry-run"};
  send.insert(send.end(), common.begin(), common.end());
  std::vector<std::string> decode = {"decode"};
  decode.insert(decode.end(), common.begin(), common.end());
  const ToolRun sent = ccm(send);
  const ToolRun decoded = ccm(decode);
  EXPECT_EQ(sent.status, 1);
  EXPECT_EQ(decoded.status, 1);
  EXPECT_EQ(sent.out, "");
  EXPECT_EQ(sent.errLines().back().rfind("ccm: refused: end code ", 0), 0u) << sent.err;
  // The library's lines and the refusal, exactly as decode prints them.
  EXPECT_EQ(sent.err, decoded.err);
}

}  // namespace
}  // namespace trel::tool
