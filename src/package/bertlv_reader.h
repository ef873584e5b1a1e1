// The BER-TLV element reader: finds one element at a position, checks its tag, decodes its length
// and moves the caller's cursor into or past the value. It never reads a value.
#ifndef TREL_SRC_PACKAGE_BERTLV_READER_H_
#define TREL_SRC_PACKAGE_BERTLV_READER_H_

#include <algorithm>
#include <cstdint>

#include "base/zero_extended.h"
#include "package/format.h"
#include "package/length_form.h"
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
// saturates at 0xFFFFFFFF. On 0 the cursor moves into the value (mode 0) or past it (mode 1) and
// *result is written; on -1 (no data: the view or dataLen empty) and -2 (another tag) neither is.
// `result` must be valid. The call is reported to `trace` (ElementEvent, ZerosEvent for header
// bytes past dataLen) in the cursor's positions.
template <typename Trace>
int32_t readElement(uint8_t mode, ByteCursor& cursor, uint32_t dataLen, uint32_t expectedTag,
                    BERTLVParseResult* result, Trace trace);
extern template int32_t readElement(uint8_t, ByteCursor&, uint32_t, uint32_t, BERTLVParseResult*,
                                    NoTrace);

// readElement without a trace.
int32_t readElement(uint8_t mode, ByteCursor& cursor, uint32_t dataLen, uint32_t expectedTag,
                    BERTLVParseResult* result);

// borderCheck logs when `position` does not lie inside the data (position >= dataLen).
template <typename Trace>
void borderCheck(uint64_t position, uint32_t dataLen, Trace trace) {
  if (position >= dataLen) {
    logLine<LogLine::kPastData>(trace, saturate32(position), dataLen);
  }
}

// enoughCheck logs when a value of `length` bytes from `valueOffset` does not fit in the data.
template <typename Trace>
void enoughCheck(uint32_t dataLen, uint64_t length, uint64_t valueOffset, Trace trace) {
  if (length + valueOffset > dataLen) {
    logLine<LogLine::kNotEnoughData>(trace, dataLen, saturate32(length), saturate32(valueOffset));
  }
}

// ---- Definition ---------------------------------------------------------------------------------

template <typename Trace>
int32_t readElement(uint8_t mode, ByteCursor& cursor, uint32_t dataLen, uint32_t expectedTag,
                    BERTLVParseResult* result, Trace trace) {
  [[maybe_unused]] uint32_t firstLine = 0;
  if constexpr (Trace::kEnabled) firstLine = trace.lineCount();
  if (cursor.view().size() == 0 || dataLen == 0) {
    logLine<LogLine::kNoData>(trace, dataLen);
    if constexpr (Trace::kEnabled) {
      const Range at = trace.body(cursor.position(), cursor.position());
      trace.element({expectedTag, 0, kElementNoData, at, at, ElementForm::kNotRead, firstLine,
                     trace.lineCount()});
    }
    return kElementNoData;
  }

  // Read on a copy: the caller's cursor moves only when an element was read.
  ByteCursor at = cursor;
  const uint64_t start = at.position();
  borderCheck(at.position(), dataLen, trace);
  const unsigned tagWidth = expectedTag > kLargestOneByteTag ? 2 : 1;
  // report tells the trace how the read ended: the bytes read were [start, readEnd), the header
  // [start, headerEnd), the value as declared `length` bytes from `valueStart`.
  [[maybe_unused]] const auto report = [&](int32_t read, uint32_t found, uint64_t readEnd,
                                           uint64_t headerEnd, uint64_t valueStart, uint64_t length,
                                           ElementForm form) {
    if constexpr (Trace::kEnabled) {
      trace.zerosInBody(start, readEnd, ZerosReason::kElementHeader);
      trace.element({expectedTag, found, read, trace.body(start, headerEnd),
                     trace.body(valueStart, valueStart + length), form, firstLine,
                     trace.lineCount()});
    }
  };
  const auto tag = static_cast<uint32_t>(at.readBigEndian(tagWidth));
  if (tag != expectedTag) {
    logLine<LogLine::kWrongTag>(trace, expectedTag, tag);
    report(kElementWrongTag, tag, at.position(), at.position(), at.position(), 0,
           ElementForm::kNotRead);
    return kElementWrongTag;
  }

  const uint64_t lengthPosition = at.position();
  borderCheck(lengthPosition, dataLen, trace);
  const uint8_t first = at.readByte();
  uint64_t length = 0;
  [[maybe_unused]] ElementForm form = ElementForm::kShort;
  if (isShortLength(first)) {
    length = first;
  } else if (isLongLength(first)) {
    const unsigned count = longLengthBytes(first);
    if constexpr (Trace::kEnabled) form = static_cast<ElementForm>(count);
    // Only the last length byte is checked: when it lies inside the data, so do those before it.
    borderCheck(lengthPosition + count, dataLen, trace);
    length = at.readBigEndian(count);
    enoughCheck(dataLen, length, at.position(), trace);
  } else {
    if constexpr (Trace::kEnabled) form = ElementForm::kNoLength;
    at.moveTo(lengthPosition);  // 80 and 84 to FF: an empty value starting at L
  }

  result->tag = expectedTag;
  result->length = static_cast<uint32_t>(length);  // at most FFFFFF
  result->valueOffset = at.position32();
  report(kElementRead, tag, std::max(at.position(), lengthPosition + 1), at.position(),
         at.position(), length, form);
  if (mode == kSkipElement) at.skip(length);
  cursor = at;
  return kElementRead;
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_BERTLV_READER_H_
