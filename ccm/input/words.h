// The tool's words for numbers, counts, tags and elements, the same in every output: a number in
// decimal (grouped by thousands in the one sentence that names a refusal's root), a count with
// its noun agreeing ("1 byte", "2 bytes"), a tag as the package holds it (37, 3F50: the element
// tree, the JSON's "tagText", the map) or as the library's log prints it (0037, 3F50: the
// sentences and problems that stand beside its lines, the JSON's "tag"), and an element by its
// name in the library's table.
#ifndef CCM_INPUT_WORDS_H_
#define CCM_INPUT_WORDS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "package/format.h"

namespace ccm {

inline std::string number(uint64_t value) { return std::to_string(value); }

// grouped writes a number with its thousands set apart by commas, as a sentence that opens a
// report writes the sizes it compares: "855", "1,547", "92,152".
inline std::string grouped(uint64_t value) {
  std::string digits = number(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// counted writes a count with its noun agreeing: "1 byte", "2 bytes".
inline std::string counted(uint64_t count, std::string_view one, std::string_view many) {
  return number(count) + " " + std::string(count == 1 ? one : many);
}

// tagText writes a tag as its bytes stand in the package: 37, 3F50.
inline std::string tagText(uint32_t tag) {
  char text[12];
  (void)std::snprintf(text, sizeof text, tag > trel::kLargestOneByteTag ? "%04X" : "%02X", tag);
  return text;
}

// logTag writes a tag as the library's log lines print it ("Wrong data: %04X"): 0037, 3F50.
inline std::string logTag(uint32_t tag) {
  char text[12];
  (void)std::snprintf(text, sizeof text, "%04X", tag);
  return text;
}

// elementPhrase names a body element in a sentence, by its name in the library's table and its tag
// as the log prints it: "the scripts element 3F36", "the signature 0038"; "the element 3801" for
// a tag the body does not have.
inline std::string elementPhrase(uint32_t tag) {
  const trel::BodyElement* element = trel::findBodyElement(tag);
  return "the " + std::string(element != nullptr ? element->longName : "element") + " " +
         logTag(tag);
}

}  // namespace ccm

#endif  // CCM_INPUT_WORDS_H_
