// CallerCplcRecord: a CPLC record installed the way a C caller may install one, over storage of
// the caller's own of exactly the size it states, so that AddressSanitizer reports any read past
// it. The previous record is put back when the scope ends.
#ifndef TREL_TESTS_SUPPORT_CALLER_CPLC_RECORD_H_
#define TREL_TESTS_SUPPORT_CALLER_CPLC_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "trelagent.h"

namespace trel::testing {

class CallerCplcRecord {
 public:
  // Storage of bytes.size() bytes holding `bytes`, and nativeCPLCLen = length.
  CallerCplcRecord(const std::vector<uint8_t>& bytes, int32_t length)
      : storage_(new uint8_t[bytes.size()]),
        savedStorage_(nativeCPLC),
        savedLength_(nativeCPLCLen) {
    if (!bytes.empty()) std::memcpy(storage_.get(), bytes.data(), bytes.size());
    nativeCPLC = storage_.get();
    nativeCPLCLen = length;
  }
  CallerCplcRecord(const CallerCplcRecord&) = delete;
  CallerCplcRecord& operator=(const CallerCplcRecord&) = delete;
  ~CallerCplcRecord() {
    nativeCPLC = savedStorage_;
    nativeCPLCLen = savedLength_;
  }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* savedStorage_;
  int32_t savedLength_;
};

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_CALLER_CPLC_RECORD_H_
