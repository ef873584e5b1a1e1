// Shared pieces of the script package tests: printing and comparing element records, and the
// log lines of the element reader and the parser, whose texts several test files expect.
#ifndef TREL_TESTS_SUPPORT_PACKAGE_TEST_SUPPORT_H_
#define TREL_TESTS_SUPPORT_PACKAGE_TEST_SUPPORT_H_

#include <ostream>
#include <string>

#include "trel_host/captured_log.h"
#include "trelagent.h"

// At global scope, beside the record's own type, so that GoogleTest finds them.
inline bool operator==(const BERTLVParseResult& a, const BERTLVParseResult& b) {
  return a.tag == b.tag && a.length == b.length && a.valueOffset == b.valueOffset;
}

inline std::ostream& operator<<(std::ostream& out, const BERTLVParseResult& r) {
  return out << "{" << std::hex << r.tag << std::dec << ", " << r.length << ", " << r.valueOffset
             << "}";
}

namespace trel::testing {

// The element reader's messages, with their arguments as the log prints them.
inline host::LogLine borderLine(const std::string& curIndex, const std::string& dataLen) {
  return host::error("ERROR length : WRONG BERTLV data. curIndex=0x" + curIndex + ", dataLen=0x" +
                     dataLen);
}

inline host::LogLine notEnoughLine(const std::string& dataLen, const std::string& length,
                                   const std::string& curIndex) {
  return host::error("ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0x" + dataLen +
                     ", length=0x" + length + ", curIndex0x" + curIndex);
}

inline host::LogLine wrongTagLine(const std::string& expected, const std::string& read) {
  return host::error("ERROR : WRONG TAG " + expected + " : " + read);
}

// The metadata parser's progress lines and its line for an absent optional element.
inline const host::LogLine kParseStart = host::info("Parsing start 31");
inline const host::LogLine kParseV31 = host::info("LCCM v3.1 Parsing Start");
inline const host::LogLine kParseOk = host::info("Parsing was ok");

inline host::LogLine optionalLine(const std::string& tag) {
  return host::error("It's ok TAG[" + tag + "] is optional tag");
}

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_PACKAGE_TEST_SUPPORT_H_
