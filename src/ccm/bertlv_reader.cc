#include "ccm/bertlv_reader.h"

#include "base/log.h"
#include "ccm/length_form.h"

namespace trel {
namespace {

constexpr uint32_t kLargestOneByteTag = 0xFF;

}  // namespace

void borderCheck(uint64_t position, uint32_t dataLen) {
  if (position >= dataLen) {
    logError("ERROR length : WRONG BERTLV data. curIndex=0x%x, dataLen=0x%x", saturate32(position),
             dataLen);
  }
}

void enoughCheck(uint32_t dataLen, uint64_t length, uint64_t valueOffset) {
  if (length + valueOffset > dataLen) {
    logError(
        "ERROR length : NOT ENOUGH  BERTLV DATA PROVIDED . dataLen=0x%x, length=0x%x, "
        "curIndex0x%x",
        dataLen, saturate32(length), saturate32(valueOffset));
  }
}

int32_t readElement(uint8_t mode, ByteCursor& cursor, uint32_t dataLen, uint32_t expectedTag,
                    BERTLVParseResult* result) {
  if (cursor.view().size() == 0 || dataLen == 0) {
    logError("ERROR : WRONG BERTLV data. data is NULL or empty : %u", dataLen);
    return kElementNoData;
  }

  // Read on a copy: the caller's cursor moves only when an element was read.
  ByteCursor at = cursor;
  borderCheck(at.position(), dataLen);
  const unsigned tagWidth = expectedTag > kLargestOneByteTag ? 2 : 1;
  const auto tag = static_cast<uint32_t>(at.readBigEndian(tagWidth));
  if (tag != expectedTag) {
    logError("ERROR : WRONG TAG %04X : %04X", expectedTag, tag);
    return kElementWrongTag;
  }

  const uint64_t lengthPosition = at.position();
  borderCheck(lengthPosition, dataLen);
  const uint8_t first = at.readByte();
  uint64_t length = 0;
  if (isShortLength(first)) {
    length = first;
  } else if (isLongLength(first)) {
    const unsigned count = longLengthBytes(first);
    // Only the last length byte is checked: when it lies inside the data, so do those before it.
    borderCheck(lengthPosition + count, dataLen);
    length = at.readBigEndian(count);
    enoughCheck(dataLen, length, at.position());
  } else {
    at.moveTo(lengthPosition);  // 80 and 84 to FF: an empty value starting at L
  }

  result->tag = expectedTag;
  result->length = static_cast<uint32_t>(length);  // at most FFFFFF
  result->valueOffset = at.position32();
  if (mode == kSkipElement) at.skip(length);
  cursor = at;
  return kElementRead;
}

}  // namespace trel

extern "C" {

int32_t parseBERTLV(uint8_t mode, const uint8_t* data, uint32_t* curIndex, uint32_t dataLen,
                    uint32_t expectedTag, BERTLVParseResult* result) {
  // The caller's buffer extent is unknown: nothing at or past dataLen is read (it reads as 0).
  const trel::ZeroExtended bytes(data, dataLen);
  trel::ByteCursor cursor(bytes, *curIndex);
  const int32_t read = trel::readElement(mode, cursor, dataLen, expectedTag, result);
  if (read == trel::kElementRead) *curIndex = cursor.position32();
  return read;
}

void BERTLV_DATA_BORDER_CHECK(uint32_t curIndex, uint32_t dataLen) {
  trel::borderCheck(curIndex, dataLen);
}

void BERTLV_DATA_ENOUGH_CHECK(uint32_t dataLen, uint32_t length, uint32_t curIndex) {
  trel::enoughCheck(dataLen, length, curIndex);
}

}  // extern "C"
