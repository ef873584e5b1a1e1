#include "ccm/bertlv_reader.h"

#include "base/log.h"

namespace trel {
namespace {

constexpr uint32_t kLargestOneByteTag = 0xFF;

// First length bytes with a meaning of their own: 00 to 7F are the length itself, 81 to 83 say
// how many length bytes follow. 80 and 84 to FF are not length bytes at all (length 0).
constexpr uint8_t kLongestShortLength = 0x7F;
constexpr uint8_t kOneLengthByte = 0x81;
constexpr uint8_t kThreeLengthBytes = 0x83;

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

int32_t readElement(uint8_t mode, const ZeroExtended& bytes, uint32_t* cursor, uint32_t dataLen,
                    uint32_t expectedTag, BERTLVParseResult* result) {
  if (bytes.size() == 0 || dataLen == 0) {
    logError("ERROR : WRONG BERTLV data. data is NULL or empty : %u", dataLen);
    return kElementNoData;
  }

  const uint64_t tagPosition = *cursor;
  borderCheck(tagPosition, dataLen);
  const unsigned tagWidth = expectedTag > kLargestOneByteTag ? 2 : 1;
  const auto tag = static_cast<uint32_t>(bytes.bigEndian(tagPosition, tagWidth));
  if (tag != expectedTag) {
    logError("ERROR : WRONG TAG %04X : %04X", expectedTag, tag);
    return kElementWrongTag;
  }

  const uint64_t lengthPosition = tagPosition + tagWidth;
  borderCheck(lengthPosition, dataLen);
  const uint8_t first = bytes.at(lengthPosition);
  uint64_t length = 0;
  uint64_t valueOffset = lengthPosition;  // 80 and 84 to FF: an empty value starting at L
  if (first <= kLongestShortLength) {
    length = first;
    valueOffset = lengthPosition + 1;
  } else if (first >= kOneLengthByte && first <= kThreeLengthBytes) {
    const unsigned count = first - kOneLengthByte + 1;
    // Only the last length byte is checked: when it lies inside the data, so do those before it.
    borderCheck(lengthPosition + count, dataLen);
    length = bytes.bigEndian(lengthPosition + 1, count);
    valueOffset = lengthPosition + 1 + count;
    enoughCheck(dataLen, length, valueOffset);
  }

  result->tag = expectedTag;
  result->length = static_cast<uint32_t>(length);  // at most FFFFFF
  result->valueOffset = saturate32(valueOffset);
  *cursor = saturate32(mode == kSkipElement ? valueOffset + length : valueOffset);
  return kElementRead;
}

}  // namespace trel

extern "C" {

int32_t parseBERTLV(uint8_t mode, const uint8_t* data, uint32_t* curIndex, uint32_t dataLen,
                    uint32_t expectedTag, BERTLVParseResult* result) {
  // The caller's buffer extent is unknown: nothing at or past dataLen is read (it reads as 0).
  return trel::readElement(mode, trel::ZeroExtended(data, dataLen), curIndex, dataLen, expectedTag,
                           result);
}

void BERTLV_DATA_BORDER_CHECK(uint32_t curIndex, uint32_t dataLen) {
  trel::borderCheck(curIndex, dataLen);
}

void BERTLV_DATA_ENOUGH_CHECK(uint32_t dataLen, uint32_t length, uint32_t curIndex) {
  trel::enoughCheck(dataLen, length, curIndex);
}

}  // extern "C"
