// ccm readers, ccm cplc --reader and ccm send against real PC/SC: a pcscd of the test's own with
// the vpcd reader driver (in_pcsc_namespace.sh starts it and runs this suite beside it), and for
// each test a card of its own, vpcd_card, answering from the test's script. The card keeps every
// APDU it was sent, so each test checks what reached the card as well as what ccm printed. The
// APDUs and answers are written out by hand.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ccm_tool/ccm_runner.h"

namespace trel::tool {
namespace {

using nlohmann::json;

const std::string kVpcdCard = VPCD_CARD_PATH;
const std::string kSource = SOURCE_DIR;
const char kReader[] = "Virtual PCD 00 00";
const char kEmptyReader[] = "Virtual PCD 00 01";  // the driver's second slot; no card is put there

// The card's ATR: T=1, historical bytes "TREL", and its check byte.
const char kAtr[] = "3B 84 80 01 54 52 45 4C 0A";

// The CPLC of examples/device.cplc, and one of another device (serial number ...3E).
const char kCplc[] =
    "4790516747919352811010740A1B2C3D0042481210890005112033441203112233445566FFFFFFFFFFFF";
const char kOtherCplc[] =
    "4790516747919352811010740A1B2C3E0042481210890005112033441203112233445566FFFFFFFFFFFF";

std::string spaced(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i < hex.size(); i += 2) text += (i ? " " : "") + hex.substr(i, 2);
  return text;
}

// scriptor's answer line: the bytes with a space after each but the last, a line break after
// every 16th that another follows, then " : " and its text.
std::string scriptorAnswer(const std::string& hex, const std::string& text) {
  std::string line = "< ";
  for (size_t i = 0; i < hex.size(); i += 2) {
    line += hex.substr(i, 2);
    if (i + 2 == hex.size()) break;
    line += (i / 2 + 1) % 16 == 0 ? " \n" : " ";
  }
  return line + " : " + text;
}

// The transcript with each exchange's time, which differs from run to run, as "T".
std::string timesMasked(const std::string& text) {
  std::string out;
  for (const std::string& line : ToolRun::lines(text)) {
    std::string masked = line;
    if (masked.rfind("# ccm: answered in ", 0) == 0) masked = "# ccm: answered in T ms";
    if (masked.rfind("A<< (", 0) == 0) {
      const size_t open = masked.find(") (") + 3;
      masked.replace(open, masked.find(')', open) - open, "T");
    }
    out += masked + "\n";
  }
  return out;
}

const std::string kTime = "# ccm: answered in T ms";

// Readers as `ccm readers --json` sees them; a failure to list is an empty list.
json readers() {
  const ToolRun run = ccm({"readers", "--json"});
  return run.status == 0 ? json::parse(run.out)["readers"] : json::array();
}

bool cardPresent() {
  for (const json& reader : readers()) {
    if (reader["name"] == kReader) return reader["card"].get<bool>();
  }
  return false;
}

bool waitFor(bool present) {
  for (int i = 0; i < 200; ++i) {
    if (cardPresent() == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// EmulatedCard: a vpcd_card in the first slot for as long as it lives, answering from `rules`.
class EmulatedCard {
 public:
  explicit EmulatedCard(const std::string& rules) {
    writeFile(scratch_ / "card.script", std::string("atr ") + kAtr + "\n" + rules);
    std::vector<std::string> argv = {kVpcdCard, (scratch_ / "card.script").string(),
                                     "--port",  std::getenv("TREL_VPCD_PORT"),
                                     "--log",   (scratch_ / "card.log").string()};
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    if (posix_spawn(&pid_, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + kVpcdCard);
    }
    if (!waitFor(true)) throw std::runtime_error("the emulated card never showed in the reader");
  }
  EmulatedCard(const EmulatedCard&) = delete;
  EmulatedCard& operator=(const EmulatedCard&) = delete;
  ~EmulatedCard() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waitFor(false);  // the next test starts with an empty reader
  }

  // received answers every APDU the card got, in upper-case hex, in order.
  std::vector<std::string> received() const {
    return ToolRun::lines(readText(scratch_ / "card.log"));
  }

 private:
  Scratch scratch_;
  pid_t pid_ = 0;
};

// The CPLC rules of a card that knows GET DATA only in the interindustry class.
std::string cplcRules(const std::string& cplc) {
  return "80CA9F7F00 => 6D00\n00CA9F7F00 => 9F7F2A " + cplc + " 9000\n";
}

// The package of the send tests: five commands, and the answers of the card to them.
const char* const kCommands[] = {
    "00A4040008A000000151000000",  // SELECT the issuer security domain: 61 12 (GET RESPONSE)
    "80F24000024F0000",            // GET STATUS: 6C 10 (again with Le 10)
    "00A4040007A0000001515350",    // SELECT: 62 83, a warning, and the run goes on
    "80E60C001007A00000015153500700000000000000",  // INSTALL: 6A 80, the refusal
    "80F0400709A00000015153504101",                // SET STATUS: 90 00, if it is sent
};
const char kSelectData[] = "6F108408A000000151000000A5049F6501FF";  // the 18 bytes of 61 12
const char kStatusData[] = "E30E4F07A00000015153509F700107C5";      // the 16 bytes of 6C 10

std::string sendRules() {
  return std::string(kCommands[0]) + " => 6112\n" + "00C0000012 => " + kSelectData + " 9000\n" +
         kCommands[1] + " => 6C10\n" + "80F24000024F0010 => " + kStatusData + " 9000\n" +
         kCommands[2] + " => 6283\n" + kCommands[3] + " => 6A80\n" + kCommands[4] + " => 9000\n";
}

class CcmPcsc : public ::testing::Test {
 protected:
  // build writes the package of kCommands (allowing `allowed` when given) and answers its path.
  std::string build(const std::string& allowed = "") {
    const std::string out = (scratch_ / "package.bin").string();
    std::vector<std::string> args = {"build", "--out", out};
    if (!allowed.empty()) args.insert(args.end(), {"--allow", allowed});
    args.insert(args.end(), std::begin(kCommands), std::end(kCommands));
    const ToolRun run = ccm(args);
    if (run.status != 0) throw std::runtime_error("ccm build failed: " + run.err);
    return out;
  }

  Scratch scratch_;
};

TEST_F(CcmPcsc, ReadersListsEachReaderWithTheCardInItAndItsAtr) {
  EmulatedCard card("");
  const ToolRun run = ccm({"readers"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kReader) + ": card present, ATR " + kAtr + "\n" + kEmptyReader +
                         ": no card\n");
  const json list = readers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["atr"], "3B8480015452454C0A");
  EXPECT_EQ(list[1]["card"], false);
  EXPECT_TRUE(list[1]["atr"].is_null());
  EXPECT_TRUE(card.received().empty());  // listing connects to no card
}

TEST_F(CcmPcsc, CplcFromTheReaderFallsBackToTheInterindustryClass) {
  EmulatedCard card(cplcRules(kCplc));
  const ToolRun run = ccm({"cplc", "--reader", kReader, "--ref-date", "2026-12-24"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string exchange = "> 80 CA 9F 7F 00\n" +
                               scriptorAnswer("6D00", "Instruction code not supported or invalid.") +
                               "\n" + kTime + "\n> 00 CA 9F 7F 00\n" +
                               scriptorAnswer(std::string("9F7F2A") + kCplc + "9000",
                                              "Normal processing.") +
                               "\n" + kTime + "\n";
  const size_t end = run.out.find("\n\n");
  ASSERT_NE(end, std::string::npos) << run.out;
  EXPECT_EQ(timesMasked(run.out.substr(0, end + 1)), exchange);
  EXPECT_NE(run.out.find("  12-15  IC serial number                             0A1B2C3D\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("IC fabrication date                          1074      2021-03-15"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(card.received(), (std::vector<std::string>{"80CA9F7F00", "00CA9F7F00"}));

  // The exchange, saved, is a CPLC that ccm reads back.
  writeFile(scratch_ / "exchange.txt", run.out.substr(0, end + 1));
  const ToolRun back = ccm({"cplc", "--json", (scratch_ / "exchange.txt").string()});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(nlohmann::json::parse(back.out)["hex"], kCplc);

  const ToolRun json = ccm({"cplc", "--reader", kReader, "--json", "--ref-date", "2026-12-24"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["reader"], kReader);
  EXPECT_EQ(doc["source"], "get data response");
  EXPECT_EQ(doc["hex"], kCplc);
  ASSERT_EQ(doc["exchanges"].size(), 2u);
  EXPECT_EQ(doc["exchanges"][0]["apdu"], "80CA9F7F00");
  EXPECT_EQ(doc["exchanges"][0]["statusWord"], "6D00");
  EXPECT_EQ(doc["exchanges"][1]["response"], std::string("9F7F2A") + kCplc + "9000");
  EXPECT_EQ(doc["fields"].size(), 18u);
  EXPECT_TRUE(doc["failure"].is_null());
}

TEST_F(CcmPcsc, CplcFromTheReaderReportsAnotherStatusWordWithItsMeaning) {
  EmulatedCard card("80CA9F7F00 => 6A88\n");
  const ToolRun run = ccm({"cplc", "--reader", kReader});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(timesMasked(run.out),
            "> 80 CA 9F 7F 00\n< 6A 88 : Wrong parameter(s) P1-P2. Referenced data not found.\n" +
                kTime + "\n");
  EXPECT_NE(run.err.find("the card answered 6A88: referenced data not found; it returned no CPLC"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(card.received(), (std::vector<std::string>{"80CA9F7F00"}));
  // The document says it too, with what crossed and no CPLC.
  const ToolRun json = ccm({"cplc", "--reader", kReader, "--json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, run.err);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["failure"],
            "the card answered 6A88: referenced data not found; it returned no CPLC");
  EXPECT_EQ(doc["reader"], kReader);
  ASSERT_EQ(doc["exchanges"].size(), 1u);
  EXPECT_EQ(doc["exchanges"][0]["statusWord"], "6A88");
  EXPECT_TRUE(doc["hex"].is_null());
  EXPECT_TRUE(doc["fields"].is_null());
}

// The same refusal, 6985, read from the card or given as the card's answer: the card answered no
// CPLC either way, exit status 1.
TEST_F(CcmPcsc, TheSameStatusWordGivesTheSameExitStatusFromTheReaderAndFromItsText) {
  EmulatedCard card("80CA9F7F00 => 6985\n");
  const ToolRun reader = ccm({"cplc", "--reader", kReader});
  EXPECT_EQ(reader.status, 1) << reader.err;
  writeFile(scratch_ / "exchange.txt", reader.out);
  const ToolRun saved = ccm({"cplc", (scratch_ / "exchange.txt").string()});
  EXPECT_EQ(saved.status, 1) << saved.err;
  const ToolRun hex = ccm({"cplc", "6985"});
  EXPECT_EQ(hex.status, 1) << hex.err;
  EXPECT_EQ(hex.err,
            "ccm: CPLC: column 1: the card answered 6985: conditions of use not satisfied; it "
            "returned no CPLC\n");
}

// The header of send's transcript in scriptor's form: the reader, the protocol, the reset.
std::string scriptorHeader() {
  return std::string("Using given card reader: ") + kReader +
         "\nUsing T=1 protocol\n> RESET\n< OK: 3B 84 80 01 54 52 45 4C 0A \n";
}

TEST_F(CcmPcsc, SendPlaysThePackageAndStopsAtTheFirstRefusal) {
  const std::string package = build();
  EmulatedCard card(sendRules());
  const ToolRun run = ccm({"send", package, "--reader", kReader, "-q"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string expected =
      scriptorHeader() + "> " + spaced(kCommands[0]) + "\n" +
      scriptorAnswer("6112", "0x12 bytes of response still available.") + "\n" + kTime + "\n" +
      "# ccm: added: GET RESPONSE for command 0\n> 00 C0 00 00 12\n" +
      scriptorAnswer(std::string(kSelectData) + "9000", "Normal processing.") + "\n" + kTime +
      "\n> " + spaced(kCommands[1]) + "\n" +
      scriptorAnswer("6C10", "Wrong length Le: should be 0x10") + "\n" + kTime + "\n" +
      "# ccm: added: command 1 again with Le 10\n> 80 F2 40 00 02 4F 00 10\n" +
      scriptorAnswer(std::string(kStatusData) + "9000", "Normal processing.") + "\n" + kTime +
      "\n> " + spaced(kCommands[2]) + "\n" +
      scriptorAnswer("6283", "State of non-volatile memory unchanged. Selected file invalidated.") +
      "\n" + kTime + "\n> " + spaced(kCommands[3]) + "\n" +
      scriptorAnswer("6A80", "Wrong parameter(s) P1-P2. Incorrect parameters in the data field.") +
      "\n" + kTime + "\n";
  EXPECT_EQ(timesMasked(run.out), expected);
  EXPECT_EQ(card.received(),
            (std::vector<std::string>{kCommands[0], "00C0000012", kCommands[1], "80F24000024F0010",
                                      kCommands[2], kCommands[3]}));
  EXPECT_NE(run.err.find("command 3 answered 6A80"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("1 of 5 commands not sent"), std::string::npos) << run.err;
}

// The same run in gp's form; either transcript, read back, builds the package again and leaves
// out the APDUs the tool added.
TEST_F(CcmPcsc, SendWritesGpsFormAndEachFormIsReadBack) {
  const std::string package = build(kCplc);
  EmulatedCard card(cplcRules(kCplc) + sendRules());
  const ToolRun gp =
      ccm({"send", package, "--reader", kReader, "--cplc-from-card", "--format", "gp", "-q"});
  EXPECT_EQ(gp.status, 1) << gp.err;
  const std::string expected =
      std::string("SCardConnect(\"") + kReader + "\", T=*) -> T=1, 3B8480015452454C0A\n" +
      "SCardBeginTransaction(\"" + kReader + "\")\nReader: " + kReader +
      "\nATR: 3B8480015452454C0A\n"
      "# ccm: added: GET DATA for the CPLC (--cplc-from-card)\n"
      "A>> T=1 (4+0000) 80CA9F7F 00\nA<< (0000+2) (T) 6D00\n"
      "# ccm: added: GET DATA for the CPLC (--cplc-from-card)\n"
      "A>> T=1 (4+0000) 00CA9F7F 00\nA<< (0045+2) (T) 9F7F2A" +
      kCplc +
      " 9000\n"
      "A>> T=1 (4+0008) 00A40400 08 A000000151000000\nA<< (0000+2) (T) 6112\n"
      "# ccm: added: GET RESPONSE for command 0\n"
      "A>> T=1 (4+0000) 00C00000 12\nA<< (0018+2) (T) " +
      kSelectData +
      " 9000\n"
      "A>> T=1 (4+0002) 80F24000 02 4F00 00\nA<< (0000+2) (T) 6C10\n"
      "# ccm: added: command 1 again with Le 10\n"
      "A>> T=1 (4+0002) 80F24000 02 4F00 10\nA<< (0016+2) (T) " +
      kStatusData +
      " 9000\n"
      "A>> T=1 (4+0007) 00A40400 07 A0000001515350\nA<< (0000+2) (T) 6283\n"
      "A>> T=1 (4+0016) 80E60C00 10 07A00000015153500700000000000000\nA<< (0000+2) (T) 6A80\n";
  EXPECT_EQ(timesMasked(gp.out), expected);
  const ToolRun scriptor = ccm({"send", package, "--reader", kReader, "--cplc-from-card", "-q"});
  EXPECT_EQ(scriptor.status, 1) << scriptor.err;

  for (const auto& [name, transcript] : {std::pair{"gp", gp.out}, std::pair{"scriptor", scriptor.out}}) {
    SCOPED_TRACE(name);
    const std::string file = (scratch_ / (std::string(name) + ".txt")).string();
    writeFile(file, transcript);
    const std::string again = (scratch_ / "again.bin").string();
    const ToolRun built = ccm({"build", "-o", again, "--allow", kCplc, "--commands", file});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find(": 4 APDUs that ccm send added (GET DATA for the CPLC, GET RESPONSE, "
                             "repeats with Le) are not the package's: left out\n"),
              std::string::npos)
        << built.err;
    // The package sent stops at its refused fourth command: the transcript holds four of five.
    const ToolRun decoded = ccm({"decode", "-q", again, "--cplc", kCplc});
    EXPECT_EQ(decoded.outLines(), (std::vector<std::string>{kCommands[0], kCommands[1],
                                                            kCommands[2], kCommands[3]}));
    const ToolRun cplc = ccm({"cplc", "--json", file});
    ASSERT_EQ(cplc.status, 0) << cplc.err;
    EXPECT_EQ(nlohmann::json::parse(cplc.out)["hex"], kCplc);
  }
}

// A card that takes an APDU and never answers: the exchange is given up after --timeout, nothing
// more is sent, exit status 2.
TEST_F(CcmPcsc, SendGivesUpOnACardThatDoesNotAnswerWithinTheTimeout) {
  const std::string package = build();
  EmulatedCard card(std::string(kCommands[0]) + " => 9000\n" + kCommands[1] + " => silent\n");
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = ccm({"send", package, "--reader", kReader, "-q", "--timeout", "1.5"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.errLines().back(),
            "ccm: the card did not answer command 1 within 1.5 s; nothing more was sent");
  // The command the card never answered is the transcript's last line.
  EXPECT_EQ(timesMasked(run.out), scriptorHeader() + "> " + spaced(kCommands[0]) + "\n" +
                                      scriptorAnswer("9000", "Normal processing.") + "\n" +
                                      kTime + "\n> " + spaced(kCommands[1]) + "\n");
  EXPECT_EQ(card.received(), (std::vector<std::string>{kCommands[0], kCommands[1]}));
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(CcmPcsc, SendWithKeepGoingSendsEveryCommandAndStillFails) {
  const std::string package = build();
  EmulatedCard card(sendRules());
  const ToolRun run = ccm({"send", package, "--reader", kReader, "--keep-going", "-q"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> received = card.received();
  ASSERT_EQ(received.size(), 7u);
  EXPECT_EQ(received.back(), kCommands[4]);
  EXPECT_EQ(run.outLines().at(run.outLines().size() - 2), "< 90 00 : Normal processing.");
  EXPECT_NE(run.err.find("1 of 5 commands failed"), std::string::npos) << run.err;
}

TEST_F(CcmPcsc, SendJsonHoldsCommandsAnswersStatusWordsTimesAndTheVerdict) {
  const std::string package = build(kCplc);
  EmulatedCard card(cplcRules(kCplc) + sendRules());
  const ToolRun run =
      ccm({"send", package, "--reader", "PCD 00 00", "--cplc-from-card", "--json", "-q"});
  EXPECT_EQ(run.status, 1) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["reader"], kReader);  // found by a part of its name
  EXPECT_EQ(doc["atr"], "3B8480015452454C0A");
  EXPECT_EQ(doc["protocol"], "T=1");
  EXPECT_EQ(doc["cplc"]["from"], "card");
  EXPECT_EQ(doc["cplc"]["hex"], kCplc);
  ASSERT_EQ(doc["cplcExchanges"].size(), 2u);
  EXPECT_EQ(doc["cplcExchanges"][1]["apdu"], "00CA9F7F00");
  EXPECT_EQ(doc["verdict"]["endCode"], 0);
  EXPECT_EQ(doc["verdict"]["accepted"], true);
  EXPECT_FALSE(doc["verdict"]["log"].empty());
  ASSERT_EQ(doc["commands"].size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(doc["commands"][i], kCommands[i]);
  const json& exchanges = doc["exchanges"];
  ASSERT_EQ(exchanges.size(), 6u);
  const char* const roles[] = {"command",        "get response", "command",
                               "repeat with Le", "command",      "command"};
  const size_t commandOf[] = {0, 0, 1, 1, 2, 3};
  for (size_t i = 0; i < exchanges.size(); ++i) {
    EXPECT_EQ(exchanges[i]["role"], roles[i]) << i;
    EXPECT_EQ(exchanges[i]["command"], commandOf[i]) << i;
    EXPECT_GE(exchanges[i]["microseconds"].get<int64_t>(), 0);
  }
  EXPECT_EQ(exchanges[1]["apdu"], "00C0000012");
  EXPECT_EQ(exchanges[1]["data"], kSelectData);
  EXPECT_EQ(exchanges[1]["statusWord"], "9000");
  EXPECT_EQ(exchanges[3]["apdu"], "80F24000024F0010");
  EXPECT_EQ(exchanges[4]["statusWord"], "6283");
  EXPECT_EQ(exchanges[5]["statusWord"], "6A80");
  EXPECT_EQ(exchanges[5]["response"], "6A80");
  EXPECT_EQ(doc["sent"], 4);
  EXPECT_EQ(doc["firstFailed"]["command"], 3);
  EXPECT_EQ(doc["firstFailed"]["statusWord"], "6A80");
}

TEST_F(CcmPcsc, SendWithTheCplcFromTheCardDecidesAccessControlAsThePhoneDoes) {
  const std::string package = build(kCplc);
  {
    SCOPED_TRACE("the card is the allowed device: the package goes to it");
    EmulatedCard card(cplcRules(kCplc) + "default 9000\n");
    const ToolRun run = ccm({"send", package, "--reader", kReader, "--cplc-from-card", "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> received = card.received();
    ASSERT_EQ(received.size(), 7u);
    EXPECT_EQ(received[2], kCommands[0]);
    EXPECT_EQ(received[6], kCommands[4]);
  }
  {
    SCOPED_TRACE("another device: the library refuses and no command reaches the card");
    EmulatedCard card(cplcRules(kOtherCplc) + "default 9000\n");
    const ToolRun run = ccm({"send", package, "--reader", kReader, "--cplc-from-card"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(card.received(), (std::vector<std::string>{"80CA9F7F00", "00CA9F7F00"}));
    // The refusal as `decode` prints it: the library's lines, then the end code and its meaning.
    const ToolRun decode = ccm({"decode", package, "--cplc", kOtherCplc});
    ASSERT_EQ(decode.status, 1);
    const std::string refusal = decode.errLines().back();
    EXPECT_EQ(refusal.rfind("ccm: refused: end code ", 0), 0u) << refusal;
    EXPECT_EQ(run.errLines().back(), refusal);
    EXPECT_EQ(run.out.find("> " + spaced(kCommands[0])), std::string::npos) << run.out;
  }
}

TEST_F(CcmPcsc, DryRunPrintsTheCommandsAndSendsNone) {
  const std::string package = build(kCplc);
  EmulatedCard card(cplcRules(kCplc) + "default 9000\n");
  const ToolRun run =
      ccm({"send", package, "--reader", kReader, "--cplc-from-card", "--dry-run", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected = scriptorHeader() +
                         "# ccm: added: GET DATA for the CPLC (--cplc-from-card)\n> 80 CA 9F 7F 00\n";
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  const std::vector<std::string> lines = run.outLines();
  ASSERT_GE(lines.size(), 5u) << run.out;
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[lines.size() - 5 + i], "> " + spaced(kCommands[i]));
  EXPECT_EQ(card.received(), (std::vector<std::string>{"80CA9F7F00", "00CA9F7F00"}));
}

TEST_F(CcmPcsc, ACardTakenOutMidRunIsExit2AfterWhatCrossedBeforeIt) {
  const std::string package = build();
  // The card leaves at the third command: the driver then hands PC/SC an empty answer.
  EmulatedCard card(std::string(kCommands[0]) + " => 9000\n" + kCommands[1] + " => 9000\n" +
                    kCommands[2] + " => remove\n");
  const ToolRun run = ccm({"send", package, "--reader", kReader, "-q"});
  EXPECT_EQ(run.status, 2) << run.err;
  // The command the card never answered is the last line.
  const std::string ok = scriptorAnswer("9000", "Normal processing.") + "\n" + kTime + "\n";
  EXPECT_EQ(timesMasked(run.out), scriptorHeader() + "> " + spaced(kCommands[0]) + "\n" + ok +
                                      "> " + spaced(kCommands[1]) + "\n" + ok + "> " +
                                      spaced(kCommands[2]) + "\n");
  EXPECT_EQ(run.errLines().back(),
            "ccm: SCardTransmit: the card answered 0 bytes, without a status word");
}

TEST_F(CcmPcsc, TheTranscriptInTheToolsChapterIsWhatTheToolPrints) {
  const std::string docs = readText(kSource + "/docs/ccm.md");
  const std::string command =
      "$ ccm send examples/access-list.bin --reader \"Virtual PCD 00 00\" --cplc-from-card\n";
  const size_t start = docs.find(command);
  ASSERT_NE(start, std::string::npos) << "docs/ccm.md has no transcript of that command";
  const size_t end = docs.find("```", start);
  ASSERT_NE(end, std::string::npos);
  const std::string shown = docs.substr(start + command.size(), end - start - command.size());

  EmulatedCard card(readText(kSource + "/tests/ccm_tool/pcsc/development-card.script"));
  const ToolRun run =
      ccm({"send", kSource + "/examples/access-list.bin", "--reader", kReader, "--cplc-from-card"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The times differ from run to run: the chapter's are an example.
  EXPECT_EQ(timesMasked(run.out), timesMasked(shown));
  EXPECT_EQ(run.errLines().back(), "ccm: the card took all 4 commands");
}

// The examples of the help texts that need a reader run here as written, against the emulated
// card (the others run in CcmHelp.EveryExampleInEveryHelpRunsAsWritten): it answers the CPLC of
// examples/device.cplc and 9000 to each command of examples/access-list.bin.
TEST_F(CcmPcsc, TheHelpExamplesWithAReaderRunAsWritten) {
  EmulatedCard card(cplcRules(kCplc) +
                    "00A4040008A000000151000000 => 9000\n"
                    "80E60C002107A000000151535008A00000015153504109A00000015153504101010002C9000000 "
                    "=> 9000\n"
                    "80F0400709A00000015153504101 => 9000\n"
                    "80F24000024F0000 => 9000\n");
  size_t ran = 0;
  for (const HelpExample& example : helpExamples()) {
    if (example.line.find("--reader") == std::string::npos && example.line != "ccm readers") {
      continue;
    }
    SCOPED_TRACE(example.line);
    Scratch scratch;
    const ToolRun run = runExample(example.line, scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    ++ran;
  }
  EXPECT_GE(ran, 2u);
}

TEST_F(CcmPcsc, NoReaderNoCardOrNoServiceIsExit2WithPcscsOwnMessage) {
  const std::string package = build();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* socket;  // PCSCLITE_CSOCK_NAME for this run, or nullptr
    const char* message;
  };
  const Case cases[] = {
      {"the reader is empty",
       {"send", package, "--reader", kEmptyReader},
       nullptr,
       "No smart card inserted."},
      {"no such reader",
       {"send", package, "--reader", "No Such Reader"},
       nullptr,
       "Unknown reader specified."},
      {"no such reader, with the readers there are",
       {"cplc", "--reader", "Smart"},
       nullptr,
       "ccm: \"Smart\": Unknown reader specified. (0x80100009); the readers: \"Virtual PCD 00 "
       "00\" and \"Virtual PCD 00 01\""},
      {"a part of two readers' names",
       {"send", package, "--reader", "Virtual"},
       nullptr,
       "ccm: --reader \"Virtual\" is a part of 2 readers' names: \"Virtual PCD 00 00\" and "
       "\"Virtual PCD 00 01\"; give more of the one meant"},
      {"cplc from an empty reader",
       {"cplc", "--reader", kEmptyReader},
       nullptr,
       "No smart card inserted."},
      {"no resource manager",
       {"send", package, "--reader", kReader},
       "/nonexistent/pcscd.comm",
       "ccm: SCardEstablishContext: Service not available. (0x8010001D); is the PC/SC daemon "
       "running? Start it with `systemctl start pcscd` (or run `pcscd` as root)"},
      {"no resource manager to list",
       {"readers"},
       "/nonexistent/pcscd.comm",
       "Service not available."},
  };
  const char* const given = std::getenv("PCSCLITE_CSOCK_NAME");
  const std::string socket = given ? given : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.socket) ::setenv("PCSCLITE_CSOCK_NAME", c.socket, 1);
    const ToolRun run = ccm(c.args);
    std::vector<std::string> withJson = c.args;
    withJson.push_back("--json");
    const ToolRun json = ccm(withJson);
    ::setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // With --json the document comes all the same, saying what failed; stderr and the exit
    // status are those without it.
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.err, run.err);
    const nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["format"], 2);
    ASSERT_TRUE(document["failure"].is_string()) << json.out;
    EXPECT_EQ("ccm: " + document["failure"].get<std::string>() + "\n", run.err);
    if (c.args[0] == "cplc") {
      EXPECT_TRUE(document["reader"].is_null());
      EXPECT_EQ(document["exchanges"], nlohmann::json::array());
      EXPECT_TRUE(document["hex"].is_null());
      EXPECT_TRUE(document["fields"].is_null());
    }
  }
}

// A reader's name as the user gave it comes back in the error, escaped as every shown text is.
TEST_F(CcmPcsc, AReaderNameInAnErrorCannotDriveTheTerminal) {
  const std::string package = build();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send", package, "--reader", "\x1b]0;owned\x07"},
        std::vector<std::string>{"cplc", "--reader", "\x1b]0;owned\x07"}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun run = ccm(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("ccm: \"\\u001b]0;owned\\u0007\": Unknown reader specified.", 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace trel::tool
