// The BER-TLV element reader: finds one element at a position, checks its tag, decodes its length
// and moves the caller's cursor into or past the value. It never reads a value.
#ifndef TREL_SRC_PACKAGE_BERTLV_READER_H_
#define TREL_SRC_PACKAGE_BERTLV_READER_H_

#include <cstdint>

#include "base/zero_extended.h"
#include "package/format.h"
#include "package/trace.h"
#include "trelagent.h"

namespace trel {

// Results of the reader.
inline constexpr int32_t kElementRead = 0;
inline constexpr int32_t kElementNoData = -1;
inline constexpr int32_t kElementWrongTag = -2;

// Reader mode 1 skips the element; every other mode enters it.
inline constexpr uint8_t kEnterElement = 0;
inline constexpr uint8_t kSkipElement = 1;

// readElement reads the element whose first tag byte is at the cursor, with the tag `expectedTag`
// (one byte up to FF, two bytes above). `dataLen` is the number of meaningful bytes: it decides
// the bound checks, which only log, and a dataLen of 0 is refused. Every byte comes from the
// cursor's view, so a position past its end reads as 0. Positions are 64-bit; only `valueOffset`
// saturates at 0xFFFFFFFF. On kElementRead the cursor moves into the value (kEnterElement) or
// past it (kSkipElement) and *result is written; on kElementNoData (the view or dataLen empty)
// and kElementWrongTag neither is. `result` must be valid. The call is reported to `trace`
// (ElementEvent, ZerosEvent for header bytes past dataLen) in the cursor's positions. Defined in
// bertlv_reader_impl.h.
template <typename Trace = NoTrace>
int32_t readElement(uint8_t mode, ByteCursor& cursor, uint32_t dataLen, uint32_t expectedTag,
                    BERTLVParseResult* result, Trace trace = {});
extern template int32_t readElement(uint8_t, ByteCursor&, uint32_t, uint32_t, BERTLVParseResult*,
                                    NoTrace);

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_BERTLV_READER_H_
