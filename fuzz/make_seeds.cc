// trel_fuzz_seeds DIRECTORY: writes the seed inputs of every fuzz target into DIRECTORY/<target>/
// (fuzz/corpus in the repository), each framed as its target reads its input. The seeds are the
// cases of the C++ tests and the edge cases of the formats, built with the package encoder,
// so a campaign starts from every form the tests know: both length forms of each element, access
// lists that match, miss and are malformed, values at and past 505 bytes, 1000 and 1001
// commands, the four endpoint digests, CPLC texts in every modified UTF-8 form; and the shipped
// sample packages (examples/*.bin) with the samples' device CPLC.
//
// Digests are computed with libcrypto directly; nothing here calls the library's code except to
// read the configured endpoint URLs.
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/package_encoder.h"
#include "trelagent.h"

namespace {

using trel::testing::accessControl;
using trel::testing::accessEntry;
using trel::testing::accessList;
using trel::testing::append;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::command;
using trel::testing::CommandLength;
using trel::testing::commandStream;
using trel::testing::encodeBody;
using trel::testing::encodePackage;
using trel::testing::fromHex;
using trel::testing::LengthForm;
using trel::testing::repeat;
using trel::testing::sequence;

// Turns hand-built byte strings into corpus files, one per seed, named
// DIRECTORY/<target>/seed-<name>. Each group function builds a target's input, mostly through a
// small local lambda that puts the control bytes in front of the payload, and hands it to seed(),
// which writes the file and counts it. The framing must agree byte for byte with what the target
// reads, so a layout change there has to be repeated here. main must set root before the first
// group runs. Failure to open a seed or sample file ends the run with status 1, leaving the seeds
// already written in place.
std::string root;
int written = 0;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  // mkdir creates one level only and its result is not read: on a second run the directory already
  // exists. If root itself is missing, the open below fails and the run ends there.
  const std::string directory = root + "/" + target;
  ::mkdir(directory.c_str(), 0755);
  const std::string path = directory + "/seed-" + name;
  // Truncating makes a rerun replace a seed of the same name, so no bytes of a longer earlier seed
  // remain.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ++written;
}

// Copies the characters alone, with no terminating NUL; the targets' inputs carry lengths or run
// to the end of the input.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Big-endian, low 16 bits only: 49 becomes 00 31.
Bytes u16(size_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

Bytes digestOf(std::string_view s) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const uint8_t*>(s.data()), s.size(), digest.data());
  return digest;
}

const Bytes kDevice = sequence(42, 0x10);
// Shares its first 41 bytes with kDevice, so only a comparison that reaches byte 42 can tell the
// two apart. It copies kDevice during static initialization and must therefore stay below it.
const Bytes kOther = [] {
  Bytes other = kDevice;
  other.back() = 0x00;
  return other;
}();

// A package of two commands, with or without an access list.
Body plainBody() {
  // The first command is a 13-byte SELECT whose Lc of 08 covers the 8-byte AID; the second is a
  // single byte, shorter than any APDU header.
  return Body().withScripts(commandStream({fromHex("00A4040008A000000151000000"), {0xC8}}));
}

// ---- The script package targets ------------------------------------------------------------

void elementReaderSeeds() {
  // mode, tag selector (index into the target's table), cursor (2 bytes), the buffer.
  const auto frame = [](uint8_t mode, uint8_t tagIndex, uint8_t cursor, const Bytes& buffer) {
    // The high cursor byte is fixed at zero, so these seeds can place the cursor at 0 to 255 only.
    return cat({{mode, tagIndex, 0x00, cursor}, buffer});
  };
  seed("fuzz_element_reader", "short-form-enter", frame(0, 0, 0, fromHex("37 03 01 02 03")));
  seed("fuzz_element_reader", "81-form-skip", frame(1, 0, 0, fromHex("37 81 05 01 02 03 04 05")));
  // Cursor 3 steps over the three zero bytes to the tag. Length 82 01 00 is 256, exactly the bytes
  // that follow.
  seed("fuzz_element_reader", "82-form",
       frame(1, 0, 3, cat({repeat(3, 0), fromHex("37 82 01 00"), repeat(256, 0)})));
  // Declares 01 00 00, or 65536 bytes, and supplies none of them.
  seed("fuzz_element_reader", "83-form-truncated", frame(0, 0, 0, fromHex("37 83 01 00 00")));
  // 80 is the indefinite form in BER and gives no length; the tag sits at cursor 1, after a filler
  // byte.
  seed("fuzz_element_reader", "80-not-a-length", frame(0, 0, 1, fromHex("00 37 80 AA")));
  // 81 80 is 128, the smallest length that needs the 81 form.
  seed("fuzz_element_reader", "two-byte-tag",
       frame(1, 1, 0, cat({fromHex("3F 50 81 80"), repeat(128, 0x11)})));
  seed("fuzz_element_reader", "wrong-tag", frame(0, 0, 0, fromHex("30 00")));
  // The buffer is five bytes long, so cursor 5 is the first position past the data.
  seed("fuzz_element_reader", "cursor-at-end", frame(0, 6, 5, fromHex("37 00 01 02 03")));
}

void metadataParserSeeds() {
  // signature capacity, the body.
  seed("fuzz_metadata_parser", "small-body",
       cat({{64}, fromHex("37 0B 3F 50 08 3F 31 00 3F 36 02 AA BB 38 01 5A")}));
  // Puts 3F51 ahead of 3F40, the reverse of their order in CCMMetaStruct. The lengths still add
  // up: 3 + 3 + 4 + 3 = 13 (0D) inside 3F50, and its 3-byte header makes 16 (10) inside 37.
  seed("fuzz_metadata_parser", "scenario-before-access",
       cat({{64}, fromHex("37 10 3F 50 0D 3F 31 00 3F 36 00 3F 51 01 03 3F 40 00 38 01 5A")}));
  // This signature fills the 64-byte capacity exactly; the next is one byte too long for it, and
  // the third is longer still but has room in 79.
  seed("fuzz_metadata_parser", "signature-64",
       cat({{64}, encodeBody(plainBody().withSignature(repeat(64, 0x5A)))}));
  seed("fuzz_metadata_parser", "signature-65",
       cat({{64}, encodeBody(plainBody().withSignature(repeat(65, 0x5A)))}));
  seed("fuzz_metadata_parser", "signature-70-capacity-79",
       cat({{79}, encodeBody(plainBody().withSignature(repeat(70, 0x5A)))}));
  seed("fuzz_metadata_parser", "every-element-82-form",
       cat({{64},
            encodeBody(plainBody()
                           .withAccess(accessControl({kDevice}))
                           .withScenario({0x0F})
                           .withForm(LengthForm::k82))}));
  // Read as BER, 84 announces four length bytes, so 3F 50 00 38 would become a length of over a
  // billion in an 8-byte body.
  seed("fuzz_metadata_parser", "37-length-84", cat({{64}, fromHex("37 84 3F 50 00 38 01 5A")}));
}

void requestCoreSeeds() {
  // flags (bit 0: a record), the 42 CPLC bytes, then the package (version byte and body).
  const auto frame = [](bool withCplc, const Bytes& package) {
    // The 42 record bytes are present even when the flag is 0, which keeps the package at offset
    // 43 in either case.
    return cat({{static_cast<uint8_t>(withCplc ? 1 : 0)}, kDevice, package});
  };
  seed("fuzz_request_core", "scenario-15",
       frame(false, encodePackage(plainBody().withScenario({0x0F}))));
  seed("fuzz_request_core", "access-denied",
       frame(true, encodePackage(plainBody().withAccess(accessControl({kOther})))));
  // The list does name kDevice, but flag 0 supplies no record, so there is nothing to match it
  // with.
  seed("fuzz_request_core", "access-without-record",
       frame(false, encodePackage(plainBody().withAccess(accessControl({kDevice})))));
  seed("fuzz_request_core", "empty-access-element",
       frame(false, encodePackage(plainBody().withAccess({}))));
  // 0x1E is 30, one below the body version 31 that the parser takes.
  seed("fuzz_request_core", "wrong-version", frame(true, encodePackage(plainBody(), 0x1E)));
  // The declared 400 bytes are far more than the two short commands occupy.
  seed("fuzz_request_core", "scripts-longer-than-body",
       frame(false, encodePackage(plainBody().withDeclaredScriptsLength(400))));
  seed("fuzz_request_core", "empty-signature",
       frame(false, encodePackage(plainBody().withSignature({}))));
}

void packageSeeds() {
  // packageLength adjustment, cplcLength selector, CPLC array size, the array, the package.
  const auto frame = [](uint8_t cplcSelector, const Bytes& cplc, const Bytes& package) {
    // The array size is one byte, so cplc may hold at most 255 bytes here.
    return cat({{0x00, cplcSelector, static_cast<uint8_t>(cplc.size())}, cplc, package});
  };
  // kOther comes first, so a match is found only by going on to the second entry.
  const Bytes guarded = encodePackage(plainBody().withAccess(accessControl({kOther, kDevice})));
  seed("fuzz_package", "second-entry-matches", frame(2, kDevice, guarded));
  seed("fuzz_package", "cplc-50-bytes", frame(5, cat({kDevice, repeat(8, 1)}), guarded));
  // Keeps the selector of the 42-byte seed but supplies only 8 bytes, so the stated length and the
  // real array disagree.
  seed("fuzz_package", "cplc-array-short",
       frame(2, Bytes(kDevice.begin(), kDevice.begin() + 8), guarded));
  seed("fuzz_package", "value-505",
       frame(0, {},
             encodePackage(Body().withScripts(command(repeat(505, 0x33), CommandLength::k82)))));
  seed("fuzz_package", "value-506",
       frame(0, {},
             encodePackage(Body().withScripts(command(repeat(506, 0x33), CommandLength::k82)))));
  // 128 is 0x80 and 144 is 0x90: as single length bytes both have the top bit that BER reserves
  // for long forms. The empty command follows them, so a misread length also loses its place in
  // the stream.
  seed("fuzz_package", "80-and-self-lengths",
       frame(0, {},
             encodePackage(Body().withScripts(cat({command(repeat(128, 1), CommandLength::kSelf),
                                                   command(repeat(144, 2), CommandLength::kSelf),
                                                   command({}, CommandLength::kShort)})))));
  seed("fuzz_package", "empty-scripts", frame(0, {}, encodePackage(Body())));
  // Written without frame because it needs a nonzero adjustment byte, which frame fixes at 0.
  seed("fuzz_package", "package-array-short",
       cat({{0x03, 0x00, 0x00}, encodePackage(plainBody())}));
}

void accessControlSeeds() {
  // flags (bits 0-1: a record unless 0; bit 2: embedded), nativeCPLCLen, 42 CPLC bytes, [offset,
  // declared length], the element or buffer.
  const auto exact = [](const std::string& name, const Bytes& element, uint8_t length = 42) {
    // Flag 01 means a record is present and the element is not embedded; length is the
    // nativeCPLCLen byte and may disagree with the 42 record bytes on purpose.
    seed("fuzz_access_control", name, cat({{0x01, length}, kDevice, element}));
  };
  exact("one-match", accessControl({kDevice}));
  exact("last-byte-differs", accessControl({kOther}));
  exact("second-matches", accessControl({kOther, kDevice}));
  // The bad entry comes after the match, so the result depends on whether the rest of the list is
  // still checked.
  exact("match-then-malformed", accessList({accessEntry(kDevice), accessEntry(kOther, 0x01)}));
  // These two make the count disagree with the content: zero with one entry present, then two with
  // only one present.
  exact("count-zero", accessList({accessEntry(kDevice)}, 0));
  exact("count-past-element", accessList({accessEntry(kOther)}, 2));
  // Only the list header, whose count of 1 promises an entry that is not there.
  exact("three-bytes", fromHex("00 00 01"));
  exact("wrong-device-info", accessList({accessEntry(kDevice, 0x01)}));
  // 0x2B is 43, one more than the 0x2A that announces a 42-byte record.
  exact("wrong-cplc-info", accessList({accessEntry(kDevice, 0x00, 0x2B)}));
  exact("entry-cut-short", [] {
    Bytes e = accessControl({kDevice});
    e.pop_back();
    return e;
  }());
  // nativeCPLCLen may exceed 42, but at most 42 bytes are compared.
  exact("record-length-50", accessControl({kDevice}), 50);
  exact("record-length-8", accessControl({kDevice}), 8);
  // As a signed byte 0xFF is -1, and a length below 1 counts as no CPLC.
  exact("record-length-negative", accessControl({kDevice}), 0xFF);
  {
    std::vector<Bytes> cplcs(19, kOther);
    cplcs.push_back(kDevice);
    exact("twenty-entries-last-matches", accessControl(cplcs));
  }
  seed("fuzz_access_control", "no-record", cat({{0x00, 42}, kDevice, accessControl({kDevice})}));
  // Embedded: the checked bytes of entry 0 lie just past a 5-byte element.
  seed("fuzz_access_control", "checked-bytes-past-element",
       cat({{0x05, 42}, kDevice, {0x00}, u16(5), fromHex("00 00 01 00 00 00 2A"), kDevice}));
  // Offset 4 skips the leading EE bytes. The element is 49 bytes: a 3-byte list header, a 4-byte
  // entry header and 42 CPLC bytes. The EE bytes on both sides are nonzero, so they cannot pass
  // for zero fill.
  seed("fuzz_access_control", "embedded-match",
       cat({{0x05, 42},
            kDevice,
            {0x04},
            u16(49),
            repeat(4, 0xEE),
            accessControl({kDevice}),
            repeat(4, 0xEE)}));
}

void commandWalkSeeds() {
  // flags, length adjustment, refusing index, nextApduOffset offset, bytes2charArray length,
  // the region.
  const auto frame = [](const std::string& name, const Bytes& region, uint8_t flags = 0,
                        uint8_t adjust = 0, uint8_t refuse = 0, uint8_t offset = 0,
                        uint8_t textLength = 3) {
    seed("fuzz_command_walk", name, cat({{flags, adjust, refuse, offset, textLength}, region}));
  };
  frame("one-command", fromHex("01 02 A0 1F"));
  frame("empty-first", fromHex("01 00 01 01 AA"));
  // The first command takes 2 + 8 = 10 bytes, so offset 10 is the tag of the second.
  frame("80-at-offset-10",
        cat({command(repeat(8, 0x44)), command(repeat(128, 0x55), CommandLength::kSelf)}), 0, 0, 0,
        10);
  frame("90-self-length", command(repeat(0x90, 0x66), CommandLength::kSelf));
  frame("82-256", command(repeat(256, 0x77), CommandLength::k82));
  frame("81-5", command(repeat(5, 0x88), CommandLength::k81));
  frame("83-form", command(repeat(3, 0x99), CommandLength::k83));
  frame("value-505", command(repeat(505, 0xAB), CommandLength::k82));
  frame("value-506", command(repeat(506, 0xAB), CommandLength::k82));
  // 01 F9 is 505, the same length as the value-505 seed, but only two value bytes follow.
  frame("value-claims-past-region", fromHex("01 82 01 F9 01 02"));
  // Ends in a tag with no length byte after it.
  frame("two-and-a-tag", cat({commandStream({{1}, {2, 3}}), {0x01}}));
  frame("last-claims-more", fromHex("01 01 AA 01 05 BB"));
  // The refusing index counts from 0, so this names the middle command.
  frame("refused-at-1", commandStream({{1}, {2}, {3}}), 0x04, 0, 1);
  // Each command here is 3 bytes (01 01 and its value), so an adjustment of 3 is the size of one
  // whole command.
  frame("stream-shorter", commandStream({{1}, {2}, {3}}), 0x01, 3);
  frame("stream-past-region", commandStream({{1}, {2}}), 0x02, 40);
  frame("apdu-stream-length-given", commandStream({{1}, {2}}), 0x08, 4, 0, 3);
  frame("1000-commands", commandStream(std::vector<Bytes>(1000, Bytes{})));
  frame("1001-commands", commandStream(std::vector<Bytes>(1001, Bytes{})));
  // Command 1001 also claims 02 00, or 512 bytes, so the count and the value length are both over
  // at the same element.
  frame("1001-commands-last-too-long",
        cat({commandStream(std::vector<Bytes>(1000, Bytes{})), fromHex("01 82 02 00")}));
}

// ---- The storage and key targets -----------------------------------------------------------

void sessionKeySeeds() {
  const auto pair = [](const std::string& name, std::string_view first, std::string_view second) {
    // The leading byte is the length of first, which must not exceed 255; second is whatever
    // remains.
    seed("fuzz_session_key", name,
         cat({{static_cast<uint8_t>(first.size())}, text(first), text(second)}));
  };
  pair("one-and-one", "a", "b");
  pair("one-and-two", "a", "bc");
  pair("equal", "same text", "same text");
  // The next few seeds vary the two lengths separately: 50 + 50, 51 + 1 and 26 + 25, so a limit on
  // one text can be told from a limit on their sum.
  pair("fifty-and-fifty", std::string(50, 'x'), std::string(50, 'y'));
  pair("fifty-one", std::string(51, 'x'), "y");
  pair("empty-second", "x", "");
  pair("twenty-six-and-twenty-five", std::string(26, 'p'), std::string(25, 'q'));
  // Byte and character counts differ: the first text is two characters in four bytes, the second
  // is U+0000 in its two-byte modified UTF-8 form.
  pair("two-byte-characters", "\xC3\xA9\xC3\xA9", "\xC0\x80");
}

// The host of an endpoint URL "https://HOST[:PORT]/IssueCard.do", and its port.
std::pair<std::string, std::string> hostAndPort(std::string_view url) {
  url.remove_prefix(std::strlen("https://"));
  const std::string_view authority = url.substr(0, url.find('/'));
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return {std::string(authority), ""};
  return {std::string(authority.substr(0, colon)), std::string(authority.substr(colon + 1))};
}

void endpointSeeds() {
  // flags (bits 0-2 country, bit 3 store, bits 4-5 the file before storing, bit 6 no file), then
  // the file, or the host's length, the host and the port.
  const auto file = [](const std::string& name, uint8_t flags, const Bytes& content) {
    seed("fuzz_endpoint_file", name, cat({{flags}, content}));
  };
  const auto store = [](const std::string& name, uint8_t flags, std::string_view host,
                        std::string_view port) {
    // Sets bit 3 itself, so callers pass only the country and the earlier file state (0x10, 0x20
    // or 0x30).
    seed("fuzz_endpoint_file", name,
         cat({{static_cast<uint8_t>(0x08 | flags), static_cast<uint8_t>(host.size())},
              text(host),
              text(port)}));
  };
  file("world-pr-digest", 0x00, digestOf(WORLD_PR));
  file("world-qa-digest-in-cn", 0x01, digestOf(WORLD_QA));
  file("asia-pr-digest", 0x04, digestOf(ASIA_PR));
  file("asia-qa-digest", 0x02, digestOf(ASIA_QA));
  // As long as a SHA-256 digest but equal to none of the four, so length alone must not decide
  // what the file holds.
  file("32-bytes-no-digest", 0x01, repeat(32, 0x20));
  // The final '!' brings the text to 40 characters, past the 32 of a digest.
  file("url-text-40", 0x00, text("https://a.example.org:1234/IssueCard.do!"));
  file("101-bytes", 0x01, repeat(101, 0x41));
  file("empty", 0x00, {});
  file("absent", 0x41, {});
  // Split from the configured URLs, so these seeds follow a change of endpoint.
  const auto [worldPrHost, worldPrPort] = hostAndPort(WORLD_PR);
  const auto [worldQaHost, worldQaPort] = hostAndPort(WORLD_QA);
  store("store-world-pr", 0x00, worldPrHost, worldPrPort);
  store("store-world-pr-again", 0x10, worldPrHost, worldPrPort);
  store("store-world-qa", 0x01, worldQaHost, worldQaPort);
  store("store-world-qa-no-port", 0x00, worldQaHost, "");
  store("store-longest", 0x20, std::string(35, 'h'), std::string(10, '9'));
  store("store-host-36", 0x30, std::string(36, 'h'), "");
  store("store-port-11", 0x00, "host", std::string(11, '9'));
  store("store-32-byte-text", 0x10, "abcdefghijk", "");
  // One character more than a known host, so it matches only by prefix.
  store("store-known-prefix", 0x00, worldPrHost + "x", "");
}

void identitySeeds() {
  // flags (bit 0 device data file, bit 1 no file, bit 2 store a CPLC text), the file or text.
  const auto seedOf = [](const std::string& name, uint8_t flags, const Bytes& content) {
    seed("fuzz_identity_file", name, cat({{flags}, content}));
  };
  // 16 + 68 = 84 hex digits, the text of a 42-byte record; the seeds around it use 83 and 85.
  const Bytes hex84 = text(std::string("9F7F2A4790509347") + std::string(68, '0'));
  seedOf("cplc-84", 0x00, hex84);
  seedOf("cplc-10", 0x00, text("0123456789"));
  seedOf("cplc-85", 0x00, cat({hex84, {'0'}}));
  seedOf("cplc-empty", 0x00, {});
  seedOf("cplc-absent", 0x02, {});
  seedOf("cplc-zero-inside", 0x00, cat({text("ABCD"), {0x00}, text("EF")}));
  seedOf("cplc-c0-80", 0x00, cat({text("AB"), fromHex("C0 80"), text("CD")}));
  // The surrogates D800 and DC00 as three bytes each, which is how modified UTF-8 writes U+10000.
  // The next seed uses the four-byte form that modified UTF-8 does not have.
  seedOf("cplc-surrogate-pair", 0x00, fromHex("ED A0 80 ED B0 80"));
  seedOf("cplc-four-byte-form", 0x00, fromHex("F0 9F 98 80"));
  seedOf("cplc-overlong", 0x00, fromHex("E0 80 80"));
  seedOf("dax-42", 0x01, kDevice);
  seedOf("dax-41", 0x01, Bytes(kDevice.begin(), kDevice.end() - 1));
  seedOf("dax-43", 0x01, cat({kDevice, {0x00}}));
  seedOf("dax-empty", 0x01, {});
  seedOf("dax-absent", 0x03, {});
  seedOf("store-84", 0x04, hex84);
  seedOf("store-83", 0x04, Bytes(hex84.begin(), hex84.end() - 1));
  Bytes twoByte;
  // 42 characters but 84 bytes, so it has the right length only when bytes are counted.
  for (int i = 0; i < 42; ++i) append(twoByte, fromHex("C3 A9"));
  seedOf("store-42-two-byte-characters", 0x04, twoByte);
}

// ---- The shipped samples ---------------------------------------------------------------------

Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  // Stream buffer iterators pass every byte through, whereas formatted extraction would drop
  // whitespace bytes.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The device's CPLC of the samples: the 42 bytes after 9F 7F 2A in examples/device.cplc, a GET DATA
// response written as hex with '#' comment lines.
Bytes sampleDeviceCplc() {
  std::ifstream in(std::string(EXAMPLES_DIR) + "/device.cplc");
  std::string hex;
  for (std::string line; std::getline(in, line);) {
    // Only a '#' in the first column marks a comment. The remaining lines are joined, so the
    // response may span several.
    if (!line.empty() && line[0] != '#') hex += line;
  }
  const Bytes response = fromHex(hex);
  // 45 is the 3 header bytes plus the 42 of the record; the range returned below relies on it.
  if (response.size() < 45) {
    std::fprintf(stderr, "examples/device.cplc holds no GET DATA response\n");
    std::exit(1);
  }
  return Bytes(response.begin() + 3, response.begin() + 45);
}

// fuzz_ccm_diff: two samples side by side; a sample against itself edited (its access list's
// count, a command's length byte, the version byte), with and without the device's CPLC; and the
// layouts of 1200 empty commands against itself with one command's tag changed and of 46,000 (a
// full package) against itself.
void diffSeeds(const Bytes& cplc) {
  const auto length3 = [](const Bytes& package) {
    const size_t n = package.size();
    return Bytes{static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
  };
  const Bytes accessList = fileBytes(std::string(EXAMPLES_DIR) + "/access-list.bin");
  const Bytes wrongDevice = fileBytes(std::string(EXAMPLES_DIR) + "/wrong-device.bin");
  const Bytes plain = fileBytes(std::string(EXAMPLES_DIR) + "/plain.bin");
  seed("fuzz_ccm_diff", "two-samples", cat({{0x00}, length3(accessList), accessList, wrongDevice}));
  seed("fuzz_ccm_diff", "two-samples-with-cplc",
       cat({{0x01}, cplc, length3(accessList), accessList, wrongDevice}));
  // An edit: set (0), at (2 bytes), the byte. The count of access-list.bin's list stands at 101,
  // the first command's length byte at 15.
  seed("fuzz_ccm_diff", "count-changed-with-cplc",
       cat({{0x03}, cplc, length3(accessList), accessList, {0x00, 0x00, 101, 0x04}}));
  seed("fuzz_ccm_diff", "length-changed",
       cat({{0x02}, length3(plain), plain, {0x00, 0x00, 15, 0x7F}}));
  seed("fuzz_ccm_diff", "version-changed",
       cat({{0x02}, length3(plain), plain, {0x00, 0x00, 0x00, 0x1E}}));
  seed("fuzz_ccm_diff", "1200-empty-commands", {0x14, 0x04, 0xB0, 0x00, 0x03, 0x00, 0x02});
  seed("fuzz_ccm_diff", "46000-empty-commands", {0x1C, 0xB3, 0xB0, 0x00, 0xFF, 0xFF, 0x01});
}

void sampleSeeds() {
  const Bytes cplc = sampleDeviceCplc();
  for (const char* name : {"access-list", "plain", "wrong-device"}) {
    const Bytes package = fileBytes(std::string(EXAMPLES_DIR) + "/" + name + ".bin");
    const std::string seedName = std::string("sample-") + name;
    seed("fuzz_package", seedName, cat({{0x00, 2, 42}, cplc, package}));
    seed("fuzz_request_core", seedName, cat({{0x01}, cplc, package}));
    seed("fuzz_metadata_parser", seedName, cat({{64}, Bytes(package.begin() + 1, package.end())}));
  }
  diffSeeds(cplc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY (fuzz/corpus)\n", argv[0]);
    return 2;
  }
  // seed() builds its paths from this, so it has to precede the groups.
  root = argv[1];
  elementReaderSeeds();
  metadataParserSeeds();
  requestCoreSeeds();
  packageSeeds();
  accessControlSeeds();
  commandWalkSeeds();
  sessionKeySeeds();
  endpointSeeds();
  identitySeeds();
  sampleSeeds();
  std::printf("%d seeds written under %s\n", written, root.c_str());
  return 0;
}
