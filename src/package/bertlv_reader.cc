#include "package/bertlv_reader.h"

#include "package/bertlv_reader_impl.h"

namespace trel {

template int32_t readElement(uint8_t, ByteCursor&, uint32_t, uint32_t, BERTLVParseResult*, NoTrace);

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
