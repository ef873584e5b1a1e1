// The tool's card layer without a reader: what it sends after each kind of answer (GET RESPONSE
// after 61xx, the command again with Le after 6Cxx), where a run stops, and the CPLC's GET DATA
// with its interindustry fallback. The card is a table of answers; the APDUs expected are written
// out by hand from ISO 7816-4's coding.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "card/card_cplc.h"
#include "card/exchange.h"
#include "support/test_bytes.h"

namespace ccm {
namespace {

using trel::testing::fromHex;
using trel::testing::hex;

// ScriptedCard answers from a table of command -> answer (hex); a command the table lacks gets
// 6D00. It keeps every APDU it was sent. A command in `failing` throws CardError instead.
class ScriptedCard : public Card {
 public:
  explicit ScriptedCard(std::map<std::string, std::string> answers, std::string failing = "")
      : answers_(std::move(answers)), failing_(std::move(failing)) {}

  // The command is noted before the answer is looked up, so one that throws is in `received` as
  // well. The same command gets the same answer each time, which a test of endless follow-ups
  // relies on. Table keys have to be written as hex() writes them, in capitals without spaces.
  Bytes transmit(const Bytes& command) override {
    const std::string key = hex(command);
    received.push_back(key);
    if (key == failing_) throw CardError{"SCardTransmit: Card was removed."};
    const auto answer = answers_.find(key);
    // An answer is the response's data and then its two status bytes, so "AABB6282" is two bytes
    // of data with the word 6282.
    return fromHex(answer == answers_.end() ? "6D00" : answer->second);
  }

  std::vector<std::string> received;

 private:
  std::map<std::string, std::string> answers_;
  std::string failing_;
};

// The APDUs of a transcript as hex, to compare what the tool recorded with what the card received.
std::vector<std::string> sent(const std::vector<Exchange>& transcript) {
  std::vector<std::string> apdus;
  for (const Exchange& exchange : transcript) apdus.push_back(hex(exchange.apdu));
  return apdus;
}

// `card` is the card's table of answers, and the expected word and data are those of the whole
// command: the last status word, and the data of its answers joined without theirs.
struct ExchangeCase {
  const char* name;
  std::string command;
  std::map<std::string, std::string> card;
  std::vector<std::string> expectedApdus;  // every APDU the card gets, in order
  std::vector<ExchangeRole> expectedRoles;
  uint16_t expectedWord;
  std::string expectedData;
};

TEST(CardExchange, FollowsUpEachAnswerAsThePhonesServiceDoes) {
  using R = ExchangeRole;
  // GET RESPONSE is 00 C0 00 00 with xx as its Le, and its class keeps only the channel of the
  // command: 80 becomes 00, 83 becomes 03, and 65 becomes 45 because its bit 20 goes and its bit
  // 40 stays. In that coding the low four bits count from channel 4, so 45 is 4 + 5 = 9.
  const ExchangeCase cases[] = {
      {"9000 ends the command",
       "00A4040000",
       {{"00A4040000", "9000"}},
       {"00A4040000"},
       {R::kCommand},
       0x9000,
       ""},
      {"a warning ends it too, with its data",
       "00B0000000",
       {{"00B0000000", "AABB6282"}},
       {"00B0000000"},
       {R::kCommand},
       0x6282,
       "AABB"},
      {"61xx asks for xx bytes with GET RESPONSE",
       "00A4040007A0000001510000",
       {{"00A4040007A0000001510000", "6103"}, {"00C0000003", "1122339000"}},
       {"00A4040007A0000001510000", "00C0000003"},
       {R::kCommand, R::kGetResponse},
       0x9000,
       "112233"},
      {"61xx again after GET RESPONSE asks again; the data is put together",
       "80F2400000",
       {{"80F2400000", "6102"}, {"00C0000002", "AABB6101"}, {"00C0000001", "CC9000"}},
       {"80F2400000", "00C0000002", "00C0000001"},
       {R::kCommand, R::kGetResponse, R::kGetResponse},
       0x9000,
       "AABBCC"},
      {"6100 asks for 256 bytes: Le 00",
       "00B0000001",
       {{"00B0000001", "6100"}, {"00C0000000", "9000"}},
       {"00B0000001", "00C0000000"},
       {R::kCommand, R::kGetResponse},
       0x9000,
       ""},
      {"GET RESPONSE goes to the command's channel (CLA 83: channel 3)",
       "83CA9F7F00",
       {{"83CA9F7F00", "6101"}, {"03C0000001", "EE9000"}},
       {"83CA9F7F00", "03C0000001"},
       {R::kCommand, R::kGetResponse},
       0x9000,
       "EE"},
      {"... and to a further channel (CLA 45: channel 9), secure messaging bits dropped",
       "65CA9F7F00",
       {{"65CA9F7F00", "6101"}, {"45C0000001", "EE9000"}},
       {"65CA9F7F00", "45C0000001"},
       {R::kCommand, R::kGetResponse},
       0x9000,
       "EE"},
      {"6Cxx on case 2S: the same command with Le xx",
       "80CA9F7F00",
       {{"80CA9F7F00", "6C2D"}, {"80CA9F7F2D", "9F7F2A9000"}},
       {"80CA9F7F00", "80CA9F7F2D"},
       {R::kCommand, R::kRepeatWithLe},
       0x9000,
       "9F7F2A"},
      {"6Cxx on case 4S replaces the Le",
       "80F24000024F0000",
       {{"80F24000024F0000", "6C10"}, {"80F24000024F0010", "019000"}},
       {"80F24000024F0000", "80F24000024F0010"},
       {R::kCommand, R::kRepeatWithLe},
       0x9000,
       "01"},
      {"6Cxx on case 1 adds an Le",
       "80500000",
       {{"80500000", "6C08"}, {"8050000008", "01020304050607089000"}},
       {"80500000", "8050000008"},
       {R::kCommand, R::kRepeatWithLe},
       0x9000,
       "0102030405060708"},
      {"the answer after the repeat may ask for GET RESPONSE",
       "80CA00FE00",
       {{"80CA00FE00", "6C05"}, {"80CA00FE05", "6105"}, {"00C0000005", "01020304059000"}},
       {"80CA00FE00", "80CA00FE05", "00C0000005"},
       {R::kCommand, R::kRepeatWithLe, R::kGetResponse},
       0x9000,
       "0102030405"},
      {"6Cxx answering GET RESPONSE is final",
       "00B0000000",
       {{"00B0000000", "6104"}, {"00C0000004", "6C02"}},
       {"00B0000000", "00C0000004"},
       {R::kCommand, R::kGetResponse},
       0x6C02,
       ""},
      {"an error ends the command with its status word",
       "00A4040000",
       {{"00A4040000", "6A82"}},
       {"00A4040000"},
       {R::kCommand},
       0x6A82,
       ""},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCard card(c.card);
    std::vector<Exchange> transcript;
    // The 7 is the command's number in its list. It is not 0, so a follow-up that left the field
    // at zero would be noticed below.
    const ExchangeOutcome outcome = exchange(card, fromHex(c.command), 7, &transcript);
    // Both sides are checked: what the card was sent, and what the transcript says was sent.
    EXPECT_EQ(card.received, c.expectedApdus);
    EXPECT_EQ(sent(transcript), c.expectedApdus);
    // Asserted, because the loop uses the transcript's index on expectedRoles.
    ASSERT_EQ(transcript.size(), c.expectedRoles.size());
    for (size_t i = 0; i < transcript.size(); ++i) {
      EXPECT_EQ(transcript[i].role, c.expectedRoles[i]) << "exchange " << i;
      EXPECT_EQ(transcript[i].command, 7u);
    }
    EXPECT_EQ(outcome.statusWord, c.expectedWord);
    EXPECT_EQ(hex(outcome.data), c.expectedData);
    EXPECT_FALSE(outcome.gaveUp);
  }
}

// The form follows from the length and the Lc. 80E20000 02 AABB has 5 + 2 bytes, so there is no Le
// and one is added; an eighth byte is the Le and is replaced. A fifth byte of 00 with more after
// it means the extended form, whose Le is two bytes, so 08 goes in as 0008. The expected strings
// are split just before the Le.
TEST(CardExchange, RepeatsWithLeInEachCommandForm) {
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"case 1: Le appended", "80500000",
       "80500000"
       "08"},
      {"case 2S: Le replaced", "80CA9F7F00",
       "80CA9F7F"
       "08"},
      {"case 3S: Le appended", "80E2000002AABB",
       "80E2000002AABB"
       "08"},
      {"case 4S: Le replaced", "80E2000002AABB00",
       "80E2000002AABB"
       "08"},
      {"case 2E: the two Le bytes replaced", "00B00000000000",
       "00B0000000"
       "0008"},
      {"case 3E: two Le bytes appended", "00D60000000002AABB",
       "00D60000000002AABB"
       "0008"},
      {"case 4E: the two Le bytes replaced", "00D60000000002AABB0000",
       "00D60000000002AABB"
       "0008"},
      {"three bytes are no command", "00A404", std::nullopt},
      {"Lc longer than the data is no command", "00A4040005AABB", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Bytes> again = withLe(fromHex(c.command), 0x08);
    // Asserted before the value is used: when both are empty there is nothing to compare, and when
    // only one is the test stops here.
    ASSERT_EQ(again.has_value(), c.expected.has_value());
    if (again) {
      EXPECT_EQ(hex(*again), *c.expected);
    }
  }
}

TEST(CardExchange, GivesUpOnACardThatAsksForGetResponseWithoutEnd) {
  // The answer to GET RESPONSE asks for the same GET RESPONSE again, so only the tool's own limit
  // can end the exchange.
  ScriptedCard card(
      std::map<std::string, std::string>{{"00B0000000", "6101"}, {"00C0000001", "AA6101"}});
  std::vector<Exchange> transcript;
  const ExchangeOutcome outcome = exchange(card, fromHex("00B0000000"), 0, &transcript);
  EXPECT_TRUE(outcome.gaveUp);
  EXPECT_EQ(transcript.size(), kMaxFollowUps + 1);  // the command and its follow-ups
  // The last word stays as the card sent it, so a caller has to look at gaveUp to tell this end
  // from an ordinary one.
  EXPECT_EQ(outcome.statusWord, 0x6101);
}

// The same four commands are played twice, and only the flag for going on after an error differs.
// The warning 6283 stops neither run.
TEST(CardPlay, StopsAtTheFirstErrorUnlessToldToGoOn) {
  const std::map<std::string, std::string> answers = {
      {"00A4040000", "9000"},
      {"80E6000000", "6283"},  // a warning goes on
      {"80E8000000", "6A80"},  // the refusal
      {"80F0000000", "9000"},
  };
  const std::vector<Bytes> commands = {fromHex("00A4040000"), fromHex("80E6000000"),
                                       fromHex("80E8000000"), fromHex("80F0000000")};
  {
    ScriptedCard card(answers);
    PlayResult result;
    play(card, commands, false, &result);
    EXPECT_EQ(card.received, (std::vector<std::string>{"00A4040000", "80E6000000", "80E8000000"}));
    // The number of the refused command, from 0. Its outcome is kept as well, which makes three
    // outcomes, and the fourth command is never sent.
    EXPECT_EQ(result.firstFailed, 2u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(result.outcomes.size(), 3u);
  }
  {
    ScriptedCard card(answers);
    PlayResult result;
    play(card, commands, true, &result);
    EXPECT_EQ(card.received.size(), 4u);
    // Going on does not move this: it remains the first failure, although a later command
    // succeeds.
    EXPECT_EQ(result.firstFailed, 2u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(result.outcomes.back().statusWord, 0x9000);
  }
}

TEST(CardPlay, KeepsWhatCrossedBeforeTheCardWentAway) {
  ScriptedCard card(std::map<std::string, std::string>{{"00A4040000", "9000"}}, "80E6000000");
  PlayResult result;
  // The result is filled through the pointer while the commands are played, so it outlives the
  // exception. The command that threw got no answer and is not in the transcript; only the SELECT
  // is.
  EXPECT_THROW(play(card, {fromHex("00A4040000"), fromHex("80E6000000"), fromHex("80F0000000")},
                    false, &result),
               CardError);
  EXPECT_EQ(sent(result.transcript), (std::vector<std::string>{"00A4040000"}));
}

// The first try is in class 80. Only an answer that says the instruction or the class is unknown
// leads to a second in class 00; "no such data" is already an answer to the question.
TEST(CardCplc, AsksInTheInterindustryClassOnlyWhenTheFirstClassIsUnknown) {
  struct Case {
    const char* name;
    std::string firstAnswer;
    std::vector<std::string> expectedApdus;
  };
  const Case cases[] = {
      {"9000: one GET DATA", "9F7F019000", {"80CA9F7F00"}},
      {"6D00, no such instruction: again in class 00", "6D00", {"80CA9F7F00", "00CA9F7F00"}},
      {"6E00, no such class: again in class 00", "6E00", {"80CA9F7F00", "00CA9F7F00"}},
      {"6A88, no such data: no second try", "6A88", {"80CA9F7F00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card would answer class 00 in each case, so where the second command is not expected, it
    // is the tool's decision that keeps it from being sent.
    ScriptedCard card(std::map<std::string, std::string>{{"80CA9F7F00", c.firstAnswer},
                                                         {"00CA9F7F00", "9F7F019000"}});
    const CardCplcRead read = readCardCplc(card);
    EXPECT_EQ(card.received, c.expectedApdus);
    EXPECT_EQ(sent(read.transcript), c.expectedApdus);
  }
}

}  // namespace
}  // namespace ccm
