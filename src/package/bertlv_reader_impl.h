// readElement's definition and the reader's two bound checks. Included only by the two files that
// instantiate them: bertlv_reader.cc (NoTrace, the shipped library) and trace.cc (the traced
// pipeline).
#ifndef TREL_SRC_PACKAGE_BERTLV_READER_IMPL_H_
#define TREL_SRC_PACKAGE_BERTLV_READER_IMPL_H_

#include <cstdint>

#include "package/bertlv_reader.h"
#include "package/length_form.h"

namespace trel {

// borderCheck logs when `position` does not lie inside the data (position >= dataLen).
template <typename Trace = NoTrace>
void borderCheck(uint64_t position, uint32_t dataLen, Trace trace = {}) {
  if (position >= dataLen) {
    logLine<LogLine::kPastData>(trace, saturate32(position), dataLen);
  }
}

// enoughCheck logs when a value of `length` bytes from `valueOffset` does not fit in the data.
template <typename Trace = NoTrace>
void enoughCheck(uint32_t dataLen, uint64_t length, uint64_t valueOffset, Trace trace = {}) {
  if (length + valueOffset > dataLen) {
    logLine<LogLine::kNotEnoughData>(trace, dataLen, saturate32(length), saturate32(valueOffset));
  }
}

template <typename Trace>
int32_t readElement(uint8_t mode, ByteCursor& cursor, uint32_t dataLen, uint32_t expectedTag,
                    BERTLVParseResult* result, Trace trace) {
  const uint32_t firstLine = trace.lineCount();
  if (cursor.view().size() == 0 || dataLen == 0) {
    logLine<LogLine::kNoData>(trace, dataLen);
    trace.element(expectedTag, 0, kElementNoData, cursor.position(), cursor.position(), 0,
                  ElementForm::kNotRead, firstLine);
    return kElementNoData;
  }

  // Read on a copy: the caller's cursor moves only when an element was read.
  ByteCursor at = cursor;
  const uint64_t start = at.position();
  borderCheck(at.position(), dataLen, trace);
  const unsigned tagWidth = expectedTag > kLargestOneByteTag ? 2 : 1;
  const auto tag = static_cast<uint32_t>(at.readBigEndian(tagWidth));
  if (tag != expectedTag) {
    logLine<LogLine::kWrongTag>(trace, expectedTag, tag);
    trace.element(expectedTag, tag, kElementWrongTag, start, at.position(), 0,
                  ElementForm::kNotRead, firstLine);
    return kElementWrongTag;
  }

  const uint64_t lengthPosition = at.position();
  borderCheck(lengthPosition, dataLen, trace);
  const uint8_t first = at.readByte();
  uint64_t length = 0;
  ElementForm form = ElementForm::kShort;
  if (isShortLength(first)) {
    length = first;
  } else if (isLongLength(first)) {
    const unsigned count = longLengthBytes(first);
    form = static_cast<ElementForm>(count);
    // Only the last length byte is checked: when it lies inside the data, so do those before it.
    borderCheck(lengthPosition + count, dataLen, trace);
    length = at.readBigEndian(count);
    enoughCheck(dataLen, length, at.position(), trace);
  } else {
    form = ElementForm::kNoLength;
    at.moveTo(lengthPosition);  // 80 and 84 to FF: an empty value starting at L
  }

  result->tag = expectedTag;
  result->length = static_cast<uint32_t>(length);  // at most FFFFFF
  result->valueOffset = at.position32();
  trace.element(expectedTag, tag, kElementRead, start, at.position(), length, form, firstLine);
  if (mode == kSkipElement) at.skip(length);
  cursor = at;
  return kElementRead;
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_BERTLV_READER_IMPL_H_
