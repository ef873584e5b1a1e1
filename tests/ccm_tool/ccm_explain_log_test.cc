// ccm explain --log on a device log of the damaged packages the tool's tests build, their lines as
// the library printed them (ccm decode gives them, in logcat's tag form): each call's explanation
// opens with the decision and, where the call's lines show it, the root it rests on, in the words
// ccm inspect opens with where the facts are the same. The sentences are worked out by hand from
// the lines; offsets count from the package's first byte (the log's body position + 1).
#include <gtest/gtest.h>

#include "ccm_tool/ccm_runner.h"
#include "ccm_tool/load_package.h"
#include "support/package_encoder.h"

namespace trel::tool {
namespace {

using testing::accessControl;
using testing::Body;
using testing::commandStream;
using testing::encodePackage;

const Bytes kDevice = testing::sequence(42, 0x40);
const Bytes kOtherDevice = testing::sequence(42, 0x80);

struct LogCase {
  const char* name;
  Bytes package;
  std::vector<std::string> extra;  // decode's options
  std::string sentence;            // the explanation's first line after the call's
};

std::vector<LogCase> logCases() {
  const Body plain = Body().withScripts(commandStream({{0x00, 0xA4, 0x04, 0x00}}));
  Bytes cutLoad = loadPackage();
  cutLoad.resize(3000);
  Bytes changedLoad = loadPackage();
  changedLoad[63] = 0xFF;
  Bytes claimsThree = accessControl({kOtherDevice});
  claimsThree[2] = 3;
  Bytes badEntry = accessControl({kDevice});
  badEntry[3 + 2] = 0x01;
  Bytes secondEntryBad = accessControl({kOtherDevice, kDevice});
  secondEntryBad[3 + 46 + 3] = 0x29;  // entry 1's fourth byte
  // 1F | 37 0F | 3F50 0C | 3F31 00 | 3F36 06 | 01 04 00A40400 | 38, cut before its length.
  Bytes cutSignature = encodePackage(plain);
  cutSignature.resize(19);
  const std::string device = kExamples + "/device.cplc";
  return {
      // The element reader's enough check for 37: the body's BB7 (2999) bytes, a value of 14D8
      // (5336) from body position 4, ending at body 14DC (5340); its border check there, where
      // the signature is looked for: curIndex=0x14dc. Package bytes: 3000 of 5341.
      {"a load cut to 3000 of its 5407 bytes",
       cutLoad,
       {},
       "refused (-101): the package ends at byte 3,000 of the 5,341 that an element declares, so "
       "the signature 0038 is not where the layout puts it"},
      // 37's length byte at body position 1, past the body's one byte (curIndex=0x1, dataLen=0x1,
      // and no tag test after it); then 3F50 looked for at body 2.
      {"a package cut inside 37's header",
       testing::fromHex("1F 37"),
       {},
       "refused (-101): the package ends at byte 2, inside an element's header, so the container "
       "3F50 is not where the layout puts it"},
      // 3F36 declares 20 bytes in the short form, which the reader does not check against the
      // body; 3F40 and 3F51 are looked for at body 0x1f; the signature at 37's end, body 0x11,
      // which is where the body ends: no line shows why it lies there.
      {"scripts past the body",
       testing::fromHex("1F 370F 3F500C 3F3100 3F3614 010400A40400"),
       {},
       "refused (-101): the signature 0038 is looked for at offset 18, past the end of the "
       "package (18 bytes), where zeros are"},
      // The signature's tag stands in the body, its length byte past the body's end
      // (curIndex=0x12, dataLen=0x12): the length reads 0.
      {"a package cut inside the signature's header",
       cutSignature,
       {},
       "refused (-101): the package ends at byte 19, inside an element's header, so the signature "
       "0038 is empty"},
      {"an empty signature (examples/damaged.hex)",
       {},
       {"--hex", kExamples + "/damaged.hex"},
       "refused (-101): the signature 0038 is empty"},
      {"a signature over 64 bytes",
       encodePackage(plain.withSignature(testing::repeat(65, 0x11))),
       {},
       "refused (-101): the signature 0038 has more than 64 bytes; at most 64 are taken"},
      {"a wrong version byte",
       encodePackage(plain, 0x1E),
       {},
       "refused (-118): the version byte is not 1F, the only one the library takes (LCCM v3.1)"},
      {"a command of 506 bytes",
       encodePackage(Body().withScripts(commandStream({testing::repeat(506, 0x22)}))),
       {},
       "refused (-25): command 0 declares 506 bytes; a command holds at most 505"},
      {"1001 commands",
       encodePackage(Body().withScripts(
           commandStream(std::vector<Bytes>(1001, Bytes{0x00, 0xB0, 0x00, 0x00})))),
       {},
       "refused (-25): the scripts hold 1001 commands; the command list has 1000 entries"},
      {"an access list and no CPLC (examples/access-list.bin)",
       {},
       {kExamples + "/access-list.bin"},
       "refused (-119): the package carries an access control list and the library holds no "
       "CPLC"},
      // Two "try with nex cplc" lines, then "access denied".
      {"another device (examples/wrong-device.bin)",
       {},
       {kExamples + "/wrong-device.bin", "--cplc-file", device},
       "refused (-119): the device's CPLC is on none of the 2 entries the library compared"},
      // One "try with nex cplc": entry 1 lies past the element, which the library does not log.
      {"a list that claims 3 entries and holds 1",
       encodePackage(plain.withAccess(claimsThree)),
       {"--cplc", hex(kDevice)},
       "refused (-119): the device's CPLC is not on the one entry the library compared"},
      {"entry 0's third byte 01",
       encodePackage(plain.withAccess(badEntry)),
       {"--cplc", hex(kDevice)},
       "refused (-119): entry 0 of the access control list: its third byte is 01, not 00"},
      // Entry 0 differs ("try with nex cplc"), entry 1's fourth byte is 41 ("Wrong cplc info: 41").
      {"entry 1's fourth byte 29",
       encodePackage(plain.withAccess(secondEntryBad)),
       {"--cplc", hex(kDevice)},
       "refused (-119): entry 1 of the access control list: its fourth byte (the CPLC's length) is "
       "29, not 2A"},
      // 37 holds 3F50 and the signature stands where 37 ends, so the layout parses; 3F36 declares
      // 255 bytes (81 FF) of the body's 15: its enough check (dataLen=0xf, length=0xff from body
      // 0xc, to 0x10b) and the scripts' check of it ("data overflow 255, 15").
      {"scripts longer than the body",
       testing::fromHex("1F 370A 3F5007 3F3100 3F3681FF 38015A"),
       {},
       "refused (-117): the package ends at byte 16 of the 268 that an element declares, so 3F36 "
       "declares 255 bytes, more than the whole body's 15"},
      {"a LOAD's length changed from F5 to FF: accepted",
       changedLoad,
       {},
       "accepted (0): the device gets the package's commands"},
      // The signature declares 64 bytes (81 40) and 3 follow: the enough check for it (the body's
      // 0x17 bytes, a value of 0x40 from body 0x14), and the library copies zeros.
      {"a signature cut short: accepted",
       testing::fromHex("1F 370F 3F500C 3F3100 3F3606 010400A40400 3881405A5A5A"),
       {},
       "accepted (0): the device gets the package's commands, though the package ends at byte 24 "
       "of the 85 that an element declares: the library reads zeros for the rest"},
      {"an empty scripts element: accepted",
       encodePackage(Body().withScripts({})),
       {},
       "accepted (0): the device gets no command: the scripts value is 0 bytes long"},
  };
}

TEST(CcmExplainLog, EachCallOpensWithTheDecisionAndTheRootItsLinesShow) {
  Scratch scratch;
  const std::vector<LogCase> cases = logCases();
  std::string log;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> args = {"decode"};
    if (!cases[i].package.empty()) {
      const std::string file = (scratch / ("p" + std::to_string(i) + ".bin")).string();
      writeFile(file, cases[i].package);
      args.push_back(file);
    }
    args.insert(args.end(), cases[i].extra.begin(), cases[i].extra.end());
    const ToolRun decoded = ccm(args);
    ASSERT_NE(decoded.status, 2) << cases[i].name << ": " << decoded.err;
    log += decoded.err;
  }
  writeFile(scratch / "device.log", log);
  const ToolRun run = ccm({"explain", "--log", (scratch / "device.log").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.outLines();
  std::vector<std::string> opening;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("call ", 0) == 0) opening.push_back(lines[i + 1]);
  }
  ASSERT_EQ(opening.size(), cases.size()) << run.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(opening[i], "  " + cases[i].sentence);
  }
}

}  // namespace
}  // namespace trel::tool
