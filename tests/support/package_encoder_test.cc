// The fixture encoder itself: its output, compared with bytes written out by hand from the
// format, so that a fault in a fixture cannot hide a fault in the library.
#include "support/package_encoder.h"

#include <gtest/gtest.h>

namespace {

using namespace trel::testing;

// Each row pairs the bytes an encoder call produces with the same bytes spelled out by hand, and
// one loop compares them. The rows go from single elements and length fields up to whole bodies,
// access lists and command streams, including lengths deliberately declared wrong.
TEST(PackageEncoderTest, ElementsAndLengthForms) {
  struct Case {
    const char* why;
    // Filled while the table is being built, so an exception from an encoder or from fromHex ends
    // the test before any row is compared.
    Bytes encoded;
    Bytes expected;
  };
  // Enclosing lengths count the bytes really present, not a declared length: in the 0x300 row, 3F
  // 50 holds two five-byte headers, hence 0A, and 37 adds its own five-byte header, hence 0F. The
  // inner trailer 05 counts towards 37 but not 3F 50.
  const Case cases[] = {
      {"one-byte tag, short form", tlv(0x37, {0xAA}), fromHex("37 01 AA")},
      {"two-byte tag", tlv(0x3F50, {}), fromHex("3F 50 00")},
      {"minimal 81", lengthField(128), fromHex("81 80")},
      {"minimal 82", lengthField(256), fromHex("82 01 00")},
      {"minimal 83", lengthField(65536), fromHex("83 01 00 00")},
      {"forced 81 for a short length", lengthField(5, LengthForm::k81), fromHex("81 05")},
      {"forced 83", lengthField(0x123456, LengthForm::k83), fromHex("83 12 34 56")},
      {"82 form for every element, declared scripts length",
       encodeBody(Body().withForm(LengthForm::k82).withDeclaredScriptsLength(0x300)),
       fromHex("37 82 00 0F 3F 50 82 00 0A 3F 31 82 00 00 3F 36 82 03 00 38 82 00 01 5A")},
      {"declared length other than the value", tlvDeclared(0x3F36, 9, {0x01}),
       fromHex("3F 36 09 01")},
      {"the smallest body", encodeBody(Body().withScripts({0xAA, 0xBB})),
       fromHex("37 0B 3F 50 08 3F 31 00 3F 36 02 AA BB 38 01 5A")},
      {"body with access, scenario and trailers",
       encodePackage(Body()
                         .withHeader({0x01})
                         .withAccess({0x02})
                         .withScenario({0x03})
                         .withSignature({0x04})
                         .withInnerTrailer({0x05})
                         .withTrailer({0x06})),
       fromHex("1F 37 13 3F 50 0F 3F 31 01 01 3F 36 00 3F 40 01 02 3F 51 01 03 05 38 01 04 06")},
      {"access list of one entry", accessControl({repeat(42, 0x77)}),
       cat({fromHex("00 00 01 00 00 00 2A"), repeat(42, 0x77)})},
      {"access list with a wrong count", accessList({}, 3), fromHex("00 00 03")},
      {"commands: short form, then 81", commandStream({{0xA0}, repeat(200, 1)}),
       cat({fromHex("01 01 A0 01 81 C8"), repeat(200, 1)})},
      {"command with 82", command({0x01}, CommandLength::k82), fromHex("01 82 00 01 01")},
      {"command whose length byte is the length", command(repeat(0x90, 2), CommandLength::kSelf),
       cat({fromHex("01 90 EE"), repeat(0x90, 2)})},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every mismatching row, identified by its
  // text.
  for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.why;
}

}  // namespace
