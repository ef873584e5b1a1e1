// The package encoder: BER-TLV elements, LCCM v3.1 bodies and packages, device access control
// values and script streams. It writes whatever it is asked for, well formed or not (a declared
// length other than the value's, a wrong count, bytes after the signature), and checks nothing
// but that a length fits the form asked for. `ccm build` writes its packages with it and adds the
// library's limits; the tests build their fixtures with it, so a case reads as the package it
// is; the fuzz seeds and the benchmark inputs are made with it too.
//
// It takes the format's numbers (the version byte, the tags, the access control layout) from the
// core's package/format.h, as the rest of the tool does, and shares no other code with the library.
// Its output is checked against bytes written out by hand (tests/support/package_encoder_test.cc),
// so a wrong number in that header fails there instead of passing unseen; expected values in tests
// are still worked out by hand from the format. Header only, over the standard library and that
// header, so every build that has tests has it.
#ifndef CCM_BUILDER_PACKAGE_ENCODER_H_
#define CCM_BUILDER_PACKAGE_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "package/format.h"

namespace ccm::encode {

using Bytes = std::vector<uint8_t>;

// cat joins byte runs in order.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// append adds `part` at the end of `bytes`.
inline void append(Bytes& bytes, const Bytes& part) {
  bytes.insert(bytes.end(), part.begin(), part.end());
}

// repeat gives `count` copies of `byte`.
inline Bytes repeat(size_t count, uint8_t byte) { return Bytes(count, byte); }

// sequence gives `count` bytes first, first + 1, ... (modulo 256).
inline Bytes sequence(size_t count, uint8_t first = 0) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// ---- BER-TLV elements ------------------------------------------------------------------------

// How a BER length is written. kMinimal picks the shortest form: one byte up to 127, then 81, 82,
// 83. The others force a form (the length must fit in it).
enum class LengthForm { kMinimal, kShort, k81, k82, k83 };

// lengthField gives the length bytes for `length` in `form`.
inline Bytes lengthField(size_t length, LengthForm form = LengthForm::kMinimal) {
  if (form == LengthForm::kMinimal) {
    form = length <= 0x7F     ? LengthForm::kShort
           : length <= 0xFF   ? LengthForm::k81
           : length <= 0xFFFF ? LengthForm::k82
                              : LengthForm::k83;
  }
  const auto byte = [length](int shift) { return static_cast<uint8_t>(length >> shift); };
  switch (form) {
    case LengthForm::kShort:
      if (length > 0x7F) throw std::invalid_argument("lengthField: too long for the short form");
      return {byte(0)};
    case LengthForm::k81:
      if (length > 0xFF) throw std::invalid_argument("lengthField: too long for 81");
      return {0x81, byte(0)};
    case LengthForm::k82:
      if (length > 0xFFFF) throw std::invalid_argument("lengthField: too long for 82");
      return {0x82, byte(8), byte(0)};
    case LengthForm::k83:
      if (length > 0xFFFFFF) throw std::invalid_argument("lengthField: too long for 83");
      return {0x83, byte(16), byte(8), byte(0)};
    case LengthForm::kMinimal:
      break;
  }
  throw std::invalid_argument("lengthField: unknown form");
}

// tagBytes gives a tag as the element reader expects it: one byte up to FF, else two bytes.
inline Bytes tagBytes(uint32_t tag) {
  if (tag <= 0xFF) return {static_cast<uint8_t>(tag)};
  return {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
}

// tlvDeclared gives tag, length bytes of `declaredLength` and the value, which may be shorter or
// longer than declared (for truncated and overlong elements).
inline Bytes tlvDeclared(uint32_t tag, size_t declaredLength, const Bytes& value,
                         LengthForm form = LengthForm::kMinimal) {
  return cat({tagBytes(tag), lengthField(declaredLength, form), value});
}

// tlv gives one well-formed element.
inline Bytes tlv(uint32_t tag, const Bytes& value, LengthForm form = LengthForm::kMinimal) {
  return tlvDeclared(tag, value.size(), value, form);
}

// ---- LCCM v3.1 bodies and packages -----------------------------------------------------------

inline constexpr uint8_t kLccmV31 = trel::kLccmVersion31;

// Body describes the body 37{3F50{3F31, 3F36, [3F40], [3F51]}, innerTrailer} 38, trailer. Build
// one with the with* calls, e.g. Body().withScripts(stream).withAccess(list), or set the fields.
struct Body {
  Bytes header;                                 // value of 3F31
  Bytes scripts;                                // value of 3F36 (the script stream)
  std::optional<Bytes> access;                  // value of 3F40; no element when absent
  std::optional<Bytes> scenario;                // value of 3F51; no element when absent
  Bytes signature = {0x5A};                     // value of 38
  Bytes innerTrailer;                           // inside 37, after 3F50 (ignored by the parser)
  Bytes trailer;                                // after 38 (ignored by the parser)
  LengthForm form = LengthForm::kMinimal;       // length form of every element
  std::optional<size_t> declaredScriptsLength;  // a 3F36 length other than the value's size

  Body withHeader(Bytes v) const { return with(&Body::header, std::move(v)); }
  Body withScripts(Bytes v) const { return with(&Body::scripts, std::move(v)); }
  Body withAccess(Bytes v) const { return with(&Body::access, std::optional<Bytes>(std::move(v))); }
  Body withScenario(Bytes v) const {
    return with(&Body::scenario, std::optional<Bytes>(std::move(v)));
  }
  Body withSignature(Bytes v) const { return with(&Body::signature, std::move(v)); }
  Body withInnerTrailer(Bytes v) const { return with(&Body::innerTrailer, std::move(v)); }
  Body withTrailer(Bytes v) const { return with(&Body::trailer, std::move(v)); }
  Body withForm(LengthForm v) const { return with(&Body::form, v); }
  Body withDeclaredScriptsLength(size_t v) const {
    return with(&Body::declaredScriptsLength, std::optional<size_t>(v));
  }

 private:
  template <typename T>
  Body with(T Body::*field, T value) const {
    Body copy = *this;
    copy.*field = std::move(value);
    return copy;
  }
};

inline Bytes encodeBody(const Body& body) {
  const Bytes scripts = tlvDeclared(
      trel::kTagScripts, body.declaredScriptsLength.value_or(body.scripts.size()), body.scripts,
      body.form);
  Bytes inner = cat({tlv(trel::kTagHeader, body.header, body.form), scripts});
  if (body.access) append(inner, tlv(trel::kTagAccess, *body.access, body.form));
  if (body.scenario) append(inner, tlv(trel::kTagScenario, *body.scenario, body.form));
  const Bytes outer = cat({tlv(trel::kTagContainer, inner, body.form), body.innerTrailer});
  return cat({tlv(trel::kTagOuter, outer, body.form),
              tlv(trel::kTagSignature, body.signature, body.form), body.trailer});
}

// encodePackage gives the version byte followed by the body.
inline Bytes encodePackage(const Body& body, uint8_t version = kLccmV31) {
  return cat({{version}, encodeBody(body)});
}

// ---- Device access control values ------------------------------------------------------------

// accessEntry gives one 46-byte entry: two unexamined bytes, deviceInfo (00 when well formed),
// cplcInfo (2A when well formed) and the 42 CPLC bytes.
inline Bytes accessEntry(const Bytes& cplc, uint8_t deviceInfo = trel::kAccessDeviceInfo,
                         uint8_t cplcInfo = trel::kAccessCplcInfo) {
  if (cplc.size() != trel::kAccessCplcLength) {
    throw std::invalid_argument("accessEntry: a CPLC has " +
                                std::to_string(trel::kAccessCplcLength) + " bytes");
  }
  Bytes entry(trel::kAccessDeviceInfoOffset, 0x00);
  entry.push_back(deviceInfo);
  entry.push_back(cplcInfo);
  return cat({entry, cplc});
}

// accessList gives two unexamined bytes, the count and the entries as given. The count is the
// number of entries unless `count` says otherwise.
inline Bytes accessList(const std::vector<Bytes>& entries, std::optional<uint8_t> count = {}) {
  Bytes value(trel::kAccessCountOffset, 0x00);
  value.push_back(count.value_or(static_cast<uint8_t>(entries.size())));
  for (const Bytes& entry : entries) append(value, entry);
  return value;
}

// accessControl gives a well-formed value allowing each of `cplcs`.
inline Bytes accessControl(const std::vector<Bytes>& cplcs) {
  std::vector<Bytes> entries;
  for (const Bytes& cplc : cplcs) entries.push_back(accessEntry(cplc));
  return accessList(entries);
}

// ---- Script streams --------------------------------------------------------------------------

// How a command's length is written in a script stream. kMinimal: one byte up to 127, then 81,
// 82, 83. kSelf: the length byte is the length itself (80 for 128, or 84 to FF for 132 to 255),
// followed by one skipped byte.
enum class CommandLength { kMinimal, kShort, k81, k82, k83, kSelf };

// command gives one command element: tag, length field, value. For kSelf the skipped byte is
// `skipped`, so a test can see that it never becomes part of a value.
inline Bytes command(const Bytes& value, CommandLength form = CommandLength::kMinimal,
                     uint8_t tag = 0x01, uint8_t skipped = 0xEE) {
  const size_t length = value.size();
  if (form == CommandLength::kSelf) {
    if (length != 0x80 && (length < 0x84 || length > 0xFF)) {
      throw std::invalid_argument("command: kSelf needs a length of 128 or 132 to 255");
    }
    return cat({{tag, static_cast<uint8_t>(length), skipped}, value});
  }
  const LengthForm ber = form == CommandLength::kShort ? LengthForm::kShort
                         : form == CommandLength::k81  ? LengthForm::k81
                         : form == CommandLength::k82  ? LengthForm::k82
                         : form == CommandLength::k83  ? LengthForm::k83
                                                       : LengthForm::kMinimal;
  return cat({{tag}, lengthField(length, ber), value});
}

// commandStream gives the commands one after another, each in `form`.
inline Bytes commandStream(const std::vector<Bytes>& values,
                           CommandLength form = CommandLength::kMinimal) {
  Bytes stream;
  for (const Bytes& value : values) append(stream, command(value, form));
  return stream;
}

}  // namespace ccm::encode

#endif  // CCM_BUILD_PACKAGE_ENCODER_H_
