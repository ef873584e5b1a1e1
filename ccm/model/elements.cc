// The elements of the body as the library located them: the tree, what runs past the file, the
// length bytes the reader takes as no length, optional elements looked for past the file, and the
// bytes inside and after the layout that the library never reads.
#include "model/reading.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "package/format.h"

namespace ccm::model {
namespace {

// A length byte that is no length and an element that was not read both end as kNotLength. The
// switch has no default, so a compiler can warn when the library's enum gains a value.
ElementLengthForm formOf(trel::ElementForm form) {
  switch (form) {
    case trel::ElementForm::kShort:
      return ElementLengthForm::kShort;
    case trel::ElementForm::kLong1:
      return ElementLengthForm::kLong1;
    case trel::ElementForm::kLong2:
      return ElementLengthForm::kLong2;
    case trel::ElementForm::kLong3:
      return ElementLengthForm::kLong3;
    case trel::ElementForm::kNoLength:
    case trel::ElementForm::kNotRead:
      break;
  }
  return ElementLengthForm::kNotLength;
}

Element makeElement(const Reading& reading, const trel::ElementEvent& event,
                    const trel::BodyElement& known) {
  Element element;
  element.tag = known.tag;
  element.name = known.shortName;
  element.longName = known.longName;
  element.depth = trel::bodyElementDepth(known.tag);
  element.offset = event.header.begin;
  element.tagWidth = known.tag > trel::kLargestOneByteTag ? 2 : 1;
  element.lengthByte = reading.bytes.at(event.header.begin + element.tagWidth);
  element.form = formOf(event.form);
  element.headerLength = static_cast<uint32_t>(event.header.size());
  element.valueOffset = event.value.begin;
  element.valueLength = static_cast<uint32_t>(event.value.size());
  element.valueInFile = event.value.begin < reading.size()
                            ? std::min(event.value.end, reading.size()) - event.value.begin
                            : 0;
  element.header = event.header;
  element.value = event.value;
  return element;
}

// The problems of one located element: bytes it claims past the file, a first length byte that
// is no length.
void checkElement(Reading& reading, const trel::ElementEvent& event, const Element& element) {
  const std::string tag = logTag(element.tag);
  const std::vector<std::string> log = reading.trace.texts(event.firstLine, event.endLine);
  const uint64_t size = reading.size();
  if (event.header.end > size) {
    const uint64_t remain = event.header.begin < size ? size - event.header.begin : 0;
    ProblemOrigin origin = truncation(event.header.begin, event.value);
    origin.asCause = "the file ends at byte " + grouped(size) + ", inside the header of " + tag +
                     " at offset " + grouped(element.offset);
    reading.add(Severity::kWarning, "truncated", {event.header.begin, event.header.end}, tag,
                "truncated: the header of " + tag + " at offset " + number(element.offset) +
                    " needs " + counted(element.headerLength, "byte", "bytes") + "; " +
                    number(remain) + (remain == 1 ? " remains" : " remain") + " in the file",
                "reads zeros for the missing length bytes", log, std::move(origin));
  } else if (event.value.end > size) {
    // Counted as the file's bytes would be: the file holds `size` of the event.value.end bytes
    // that the element's length makes the package reach.
    ProblemOrigin origin = truncation(event.header.begin, event.value);
    origin.asCause = "the file ends at byte " + grouped(size) + " of the " +
                     grouped(event.value.end) + " that " + tag + " declares";
    reading.add(
        Severity::kWarning, "truncated", {event.header.begin, size}, tag,
        tag + " at offset " + number(element.offset) + " declares " +
            counted(element.valueLength, "byte", "bytes") + "; " + number(element.valueInFile) +
            (element.valueInFile == 1 ? " remains" : " remain") + " in the file",
        "goes on as if the " +
            counted(element.valueLength - element.valueInFile, "missing byte", "missing bytes") +
            " were there; whatever it reads of them is zeros",
        log, std::move(origin));
  }
  if (event.form == trel::ElementForm::kNoLength) {
    reading.add(Severity::kNote, "length form",
                {event.header.begin + element.tagWidth, event.header.begin + element.tagWidth + 1},
                tag,
                tag + " at offset " + number(element.offset) + " has the length byte " +
                    hexByte(element.lengthByte) + ", which the element reader takes as no length",
                "reads " + tag + " as empty, with its value starting at that byte", log);
  }
}

// An optional element looked for where the file has ended: the library reads zeros there and
// takes the element as absent.
void checkLookup(Reading& reading, const trel::ElementEvent& event) {
  const trel::BodyElement* known = trel::findBodyElement(event.expectedTag);
  if (known == nullptr || !known->optional || event.header.begin < reading.size()) return;
  const std::string tag = logTag(event.expectedTag);
  reading.add(Severity::kWarning, "zeros", {event.header.begin, event.header.end}, tag,
              tag + " is looked for at offset " + number(event.header.begin) +
                  ", past the end of the file (" + counted(reading.size(), "byte", "bytes") +
                  "), where zeros are",
              "takes " + tag + " as absent and goes on",
              reading.trace.texts(event.firstLine, event.endLine), lookup(event.header.begin));
}

// The bytes inside 37 after the last element the library reads there, and a 3F50 whose elements
// run past its own declared end: the library compares neither.
void checkInside(Reading& reading) {
  const Element* outer = reading.element(trel::kTagOuter);
  const Element* container = reading.element(trel::kTagContainer);
  if (outer == nullptr || container == nullptr) return;
  uint64_t childrenEnd = container->value.begin;
  for (const uint32_t tag :
       {trel::kTagHeader, trel::kTagScripts, trel::kTagAccess, trel::kTagScenario}) {
    if (const Element* child = reading.element(tag)) childrenEnd = child->value.end;
  }
  if (childrenEnd > container->value.end) {
    reading.add(Severity::kNote, "layout", container->header, logTag(trel::kTagContainer),
                "the elements inside " + tagText(trel::kTagContainer) + " end at offset " +
                    number(childrenEnd) + ", past its declared end at offset " +
                    number(container->value.end),
                "does not compare the two; only the end of " + tagText(trel::kTagOuter) +
                    " places the signature");
  }
  const uint64_t end = outer->value.end;
  if (childrenEnd > end) {
    // The signature is looked for where 37's value ends, inside the elements: a refusal there
    // follows from this.
    ProblemOrigin origin;
    origin.overrunEnd = end;
    reading.add(Severity::kNote, "layout", outer->header, logTag(trel::kTagOuter),
                "the elements inside " + tagText(trel::kTagOuter) + " end at offset " +
                    number(childrenEnd) + ", past the end of its value at offset " + number(end),
                "does not compare them; the signature is looked for where " +
                    tagText(trel::kTagOuter) + " ends",
                {}, std::move(origin));
    return;
  }
  const uint64_t ignoredEnd = std::min(end, reading.size());
  if (childrenEnd >= ignoredEnd) return;
  std::string message = counted(ignoredEnd - childrenEnd, "byte", "bytes") + " inside " +
                        tagText(trel::kTagOuter) +
                        " after the last element the library looks for, offsets " +
                        number(childrenEnd) + " to " + number(ignoredEnd - 1);
  const uint64_t next = reading.bytes.bigEndian(childrenEnd, 2);
  if (next == trel::kTagAccess || next == trel::kTagScenario) {
    message += "; the " + logTag(static_cast<uint32_t>(next)) +
               " there is not seen, since an optional element counts only at its own place";
  }
  reading.add(Severity::kNote, "ignored", {childrenEnd, ignoredEnd}, logTag(trel::kTagOuter),
              message, "never reads them");
}

// The tree the layout draws (37 holds 3F50, which holds the rest; 38 follows 37): the located
// elements that `parent` holds, in the table's order, each with its own. An element that holds
// others and was not located leaves them to the level it stands at.
std::vector<Element> inside(std::map<uint32_t, Element>& located, uint32_t parent) {
  std::vector<Element> level;
  for (const trel::BodyElement& known : trel::kBodyElements) {
    if (known.parent != parent) continue;
    std::vector<Element> children = inside(located, known.tag);
    const auto element = located.find(known.tag);
    if (element == located.end()) {
      std::move(children.begin(), children.end(), std::back_inserter(level));
      continue;
    }
    element->second.children = std::move(children);
    level.push_back(std::move(element->second));
  }
  return level;
}

}  // namespace

void readElements(Reading& reading) {
  std::map<uint32_t, Element> located;
  for (const trel::BodyElement& known : trel::kBodyElements) {
    const trel::ElementEvent* event = reading.located(known.tag);
    if (event == nullptr) continue;
    Element element = makeElement(reading, *event, known);
    checkElement(reading, *event, element);
    located.emplace(known.tag, std::move(element));
  }
  for (const trel::ElementEvent& event : reading.trace.elements) {
    if (event.result != trel::kElementRead) checkLookup(reading, event);
  }
  reading.out.elements = inside(located, trel::kBodyTopLevel);
  checkInside(reading);
}

}  // namespace ccm::model
