#include "model/package_diff.h"

#include <algorithm>
#include <map>

#include "input/words.h"
#include "model/command_checks.h"
#include "model/inspect_package.h"
#include "package/format.h"

namespace ccm {
namespace {

// The body's elements in the order the library reads them.
constexpr uint32_t kTags[] = {trel::kTagOuter,    trel::kTagContainer, trel::kTagHeader,
                              trel::kTagScripts,  trel::kTagAccess,    trel::kTagScenario,
                              trel::kTagSignature};

const Element* findElement(const std::vector<Element>& elements, uint32_t tag) {
  for (const Element& element : elements) {
    if (element.tag == tag) return &element;
    if (const Element* inside = findElement(element.children, tag)) return inside;
  }
  return nullptr;
}

// A range of the file: [begin, end) cut to the file's bytes.
struct Span {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// One package as diff reads it: its model, its bytes, and which bytes the library reads.
struct Side {
  Side(const InspectResult& model, const Bytes& bytes)
      : model(model), bytes(bytes), read(bytes.size(), false) {}

  const InspectResult& model;
  const Bytes& bytes;
  std::vector<bool> read;  // the bytes the places below cover, read or named unread
  std::vector<std::pair<std::string, Span>> regions;  // named bytes the library never reads

  Span cut(uint64_t begin, uint64_t end) const {
    const uint64_t size = bytes.size();
    return {std::min(begin, size), std::min(std::max(begin, end), size)};
  }
  std::string hex(Span span) const {
    return toHex(bytes.data() + span.begin, static_cast<size_t>(span.end - span.begin));
  }
  std::string hex(trel::Range range) const { return hex(cut(range.begin, range.end)); }
  void mark(Span span) {
    for (uint64_t o = span.begin; o < span.end; ++o) read[o] = true;
  }
  void mark(trel::Range range) { mark(cut(range.begin, range.end)); }
  // unread names bytes the library never reads; they are compared by name.
  void unread(std::string what, uint64_t begin, uint64_t end) {
    const Span span = cut(begin, end);
    mark(span);
    if (span.end > span.begin) regions.emplace_back(std::move(what), span);
  }
  const Element* element(uint32_t tag) const { return findElement(model.elements, tag); }
  const std::vector<Command>& commands() const {
    static const std::vector<Command> kNone;
    return model.scripts ? model.scripts->commands : kNone;
  }
};

// The first place where two byte strings differ, or nullopt when they are the same.
std::optional<uint64_t> firstDifference(const uint8_t* a, uint64_t sizeA, const uint8_t* b,
                                        uint64_t sizeB) {
  const uint64_t common = std::min(sizeA, sizeB);
  for (uint64_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return i;
  }
  if (sizeA != sizeB) return common;
  return std::nullopt;
}

// compareUnread adds an UnreadChange when the bytes of `a` and `b` differ.
void compareUnread(const std::string& what, const Side& a, std::optional<Span> spanA, const Side& b,
                   std::optional<Span> spanB, std::vector<UnreadChange>& out) {
  const Span none{};
  const Span sa = spanA.value_or(none);
  const Span sb = spanB.value_or(none);
  const std::optional<uint64_t> at = firstDifference(a.bytes.data() + sa.begin, sa.end - sa.begin,
                                                     b.bytes.data() + sb.begin, sb.end - sb.begin);
  if (!at) return;
  UnreadChange change{what, std::nullopt, std::nullopt};
  if (spanA && sa.begin + *at < sa.end) change.a = sa.begin + *at;
  if (spanB && sb.begin + *at < sb.end) change.b = sb.begin + *at;
  if (!change.a && spanA && sa.end > sa.begin) change.a = sa.end;
  if (!change.b && spanB && sb.end > sb.begin) change.b = sb.end;
  out.push_back(std::move(change));
}

// ---- The structural places of one side -----------------------------------------------------

// markStructure marks every byte the library reads, and names the ones it never reads.
void markStructure(Side& side) {
  const InspectResult& model = side.model;
  if (!side.bytes.empty()) side.mark(Span{0, 1});  // the version byte
  for (const uint32_t tag : kTags) {
    if (const Element* element = side.element(tag)) side.mark(element->header);
  }
  if (const Element* header = side.element(trel::kTagHeader)) {
    side.unread(tagText(trel::kTagHeader) + "'s value", header->value.begin, header->value.end);
  }
  if (model.access) {
    const AccessControl& access = *model.access;
    const uint64_t head = access.head.begin;
    side.unread("the access list's first two bytes", head, head + trel::kAccessCountOffset);
    side.mark(trel::Range{head + trel::kAccessCountOffset, head + trel::kAccessCountOffset + 1});
    uint64_t entriesEnd = access.head.end;
    for (const AccessEntry& entry : access.entries) {
      // Bytes 0 and 1 of an entry are never read; they are compared with the entry's (below).
      side.mark(
          trel::Range{entry.range.begin, std::min(entry.range.end, access.element.value.end)});
      entriesEnd = std::max(entriesEnd, std::min(entry.range.end, access.element.value.end));
    }
    side.unread(tagText(trel::kTagAccess) + "'s value after its entries", entriesEnd,
                access.element.value.end);
  }
  if (model.scenario) {
    const Element& element = model.scenario->element;
    if (element.valueLength <= trel::kMaxScenarioLength) {
      side.mark(element.value);
    } else {
      side.unread("the scenario's value (no number: it is longer than " +
                      number(trel::kMaxScenarioLength) + " bytes)",
                  element.value.begin, element.value.end);
    }
  }
  if (model.scripts) {
    const Scripts& scripts = *model.scripts;
    for (const Command& command : scripts.commands) {
      // The tag byte and the byte the self form skips are compared with the command's (below).
      side.mark(trel::Range{command.range.begin, std::min(command.range.end, scripts.stream.end)});
    }
    if (scripts.commandsNotKept != 0 && !scripts.commands.empty()) {
      // The commands past the 1000 the library reads: one finding, compared as a whole.
      side.mark(trel::Range{scripts.commands.back().range.end, scripts.stream.end});
    }
  }
  if (model.signature) {
    const Element& element = model.signature->element;
    if (element.valueLength <= trel::kMaxSignatureLength) {
      side.mark(element.value);
    } else {
      side.unread("the signature's value (over " + number(trel::kMaxSignatureLength) +
                      " bytes, never copied)",
                  element.value.begin, element.value.end);
    }
    side.unread("the bytes after the signature", element.value.end, side.bytes.size());
  }
  // Inside 37 after the last element the library looks for there.
  const Element* outer = side.element(trel::kTagOuter);
  const Element* container = side.element(trel::kTagContainer);
  if (outer != nullptr && container != nullptr) {
    uint64_t childrenEnd = container->value.begin;
    for (const uint32_t tag :
         {trel::kTagHeader, trel::kTagScripts, trel::kTagAccess, trel::kTagScenario}) {
      if (const Element* child = side.element(tag)) childrenEnd = child->value.end;
    }
    side.unread("the bytes inside " + tagText(trel::kTagOuter) + " after its elements", childrenEnd,
                outer->value.end);
  }
}

// The bytes neither read nor named: those the library never reaches (it refused before them).
void unreached(const Side& side, std::vector<uint8_t>& out, std::vector<uint64_t>& where) {
  for (uint64_t o = 0; o < side.bytes.size(); ++o) {
    if (side.read[o]) continue;
    out.push_back(side.bytes[o]);
    where.push_back(o);
  }
}

// ---- The places, compared -------------------------------------------------------------------

std::optional<ElementSide> elementSide(const Side& side, uint32_t tag) {
  const Element* element = side.element(tag);
  if (element == nullptr) return std::nullopt;
  return ElementSide{element->offset, side.hex(element->header), element->valueLength,
                     formName(element->form)};
}

void diffElements(const Side& a, const Side& b, PackageDiff& diff) {
  for (const uint32_t tag : kTags) {
    const std::optional<ElementSide> ea = elementSide(a, tag);
    const std::optional<ElementSide> eb = elementSide(b, tag);
    if (!ea && !eb) continue;
    if (ea && eb && ea->header == eb->header) continue;
    const Change change = !ea ? Change::kAdded : !eb ? Change::kRemoved : Change::kChanged;
    const Element* named = a.element(tag) ? a.element(tag) : b.element(tag);
    diff.elements.push_back({change, tag, named->name, ea, eb});
  }
}

void diffAccess(const Side& a, const Side& b, PackageDiff& diff) {
  const std::optional<AccessControl>& la = a.model.access;
  const std::optional<AccessControl>& lb = b.model.access;
  if (la && lb && la->count != lb->count) {
    diff.accessCount = ByteChange{ByteSide{la->head.begin + trel::kAccessCountOffset, la->count},
                                  ByteSide{lb->head.begin + trel::kAccessCountOffset, lb->count}};
  }
  // Entries by CPLC: an entry counts as the same wherever it stands on the list.
  std::map<std::string, const AccessEntry*> byCplcB;
  if (lb) {
    for (const AccessEntry& entry : lb->entries) byCplcB.emplace(toHex(entry.cplc), &entry);
  }
  std::map<std::string, const AccessEntry*> byCplcA;
  const auto info = [](const Side& side, const AccessEntry& entry) {
    return side.hex(trel::Range{entry.range.begin + trel::kAccessDeviceInfoOffset,
                                entry.range.begin + trel::kAccessCplcOffset});
  };
  if (la) {
    for (const AccessEntry& entry : la->entries) {
      const std::string cplc = toHex(entry.cplc);
      byCplcA.emplace(cplc, &entry);
      const auto other = byCplcB.find(cplc);
      if (other == byCplcB.end()) {
        diff.access.push_back({Change::kRemoved, cplc, entry.index, std::nullopt, entry.offset,
                               std::nullopt, info(a, entry), ""});
        continue;
      }
      const AccessEntry& match = *other->second;
      if (info(a, entry) != info(b, match) || entry.index != match.index) {
        diff.access.push_back({info(a, entry) != info(b, match) ? Change::kChanged : Change::kMoved,
                               cplc, entry.index, match.index, entry.offset, match.offset,
                               info(a, entry), info(b, match)});
      }
      const std::string what = entry.index == match.index
                                   ? "the first two bytes of entry " + std::to_string(entry.index)
                                   : "the first two bytes of entry " + std::to_string(entry.index) +
                                         " (B's entry " + std::to_string(match.index) + ")";
      compareUnread(what, a, a.cut(entry.range.begin, entry.range.begin + 2), b,
                    b.cut(match.range.begin, match.range.begin + 2), diff.unread);
    }
  }
  if (lb) {
    for (const AccessEntry& entry : lb->entries) {
      const std::string cplc = toHex(entry.cplc);
      if (byCplcA.count(cplc) == 0) {
        diff.access.push_back({Change::kAdded, cplc, std::nullopt, entry.index, std::nullopt,
                               entry.offset, "", info(b, entry)});
      }
    }
  }
}

// The value of the scenario or the signature, as far as the library reads it.
std::pair<std::string, std::optional<uint64_t>> readValue(const Side& side, const Element* element,
                                                          uint32_t limit) {
  if (element == nullptr || element->valueLength > limit) return {"", std::nullopt};
  return {side.hex(element->value), element->valueOffset};
}

std::optional<ValueChange> diffValue(const Side& a, const Side& b, uint32_t tag, uint32_t limit) {
  const auto [va, oa] = readValue(a, a.element(tag), limit);
  const auto [vb, ob] = readValue(b, b.element(tag), limit);
  if (va == vb) return std::nullopt;
  return ValueChange{va, vb, oa, ob};
}

CommandSide commandSide(const Side& side, const Command& command) {
  std::string name = command.apdu.complete ? gpCommandName(command.apdu.cla, command.apdu.ins,
                                                           command.apdu.p1, command.apdu.p2)
                                           : "";
  if (name.empty()) name = command.apdu.instruction;
  // The length field: after the tag byte; the self form's skipped byte is no part of it.
  const uint64_t lengthBytes =
      command.headerLength - 1 - (command.form == CommandLengthForm::kSelf ? 1 : 0);
  return {command.index,
          command.offset,
          side.hex(trel::Range{command.range.begin + 1, command.range.begin + 1 + lengthBytes}),
          toHex(command.value),
          command.valueLength,
          name};
}

// A command's identity for the alignment: its length and bytes, hashed (FNV-1a, 64 bits). Two
// commands of one hash whose bytes still differ are paired as a change.
uint64_t contentHash(const Command& command) {
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (int shift = 0; shift < 32; shift += 8)
    mix(static_cast<uint8_t>(command.valueLength >> shift));
  for (const uint8_t byte : command.value) mix(byte);
  return hash;
}

CommandChange pairChange(const Side& a, const Command& ca, const Side& b, const Command& cb) {
  CommandChange change{Change::kChanged, commandSide(a, ca), commandSide(b, cb), false,
                       std::nullopt};
  change.headerChanged = change.a->header != change.b->header;
  if (ca.valueLength != cb.valueLength || ca.value != cb.value) {
    const std::optional<uint64_t> at =
        firstDifference(ca.value.data(), ca.value.size(), cb.value.data(), cb.value.size());
    change.dataFrom =
        static_cast<uint32_t>(at.value_or(std::min(ca.value.size(), cb.value.size())));
  }
  return change;
}

// The unread bytes of an aligned pair of commands: the tag byte, and the byte the self form skips.
void compareCommandBytes(const Side& a, const Command& ca, const Side& b, const Command& cb,
                         std::vector<UnreadChange>& out) {
  const std::string which = ca.index == cb.index
                                ? "command " + std::to_string(ca.index)
                                : "command " + std::to_string(ca.index) + " (B's command " +
                                      std::to_string(cb.index) + ")";
  compareUnread("the tag byte of " + which, a, a.cut(ca.range.begin, ca.range.begin + 1), b,
                b.cut(cb.range.begin, cb.range.begin + 1), out);
  const auto skipped = [](const Side& side, const Command& command) -> std::optional<Span> {
    if (command.form != CommandLengthForm::kSelf) return std::nullopt;
    return side.cut(command.range.begin + 2, command.range.begin + 3);
  };
  if (skipped(a, ca) || skipped(b, cb)) {
    compareUnread("the byte " + which + " skips after its length", a, skipped(a, ca), b,
                  skipped(b, cb), out);
  }
}

void diffCommands(const Side& a, const Side& b, PackageDiff& diff) {
  const std::vector<Command>& ca = a.commands();
  const std::vector<Command>& cb = b.commands();
  const size_t n = std::min(ca.size(), kDiffedCommands);
  const size_t m = std::min(cb.size(), kDiffedCommands);
  diff.commandsA = n;
  diff.commandsB = m;
  std::vector<uint64_t> ha(n);
  std::vector<uint64_t> hb(m);
  for (size_t i = 0; i < n; ++i) ha[i] = contentHash(ca[i]);
  for (size_t j = 0; j < m; ++j) hb[j] = contentHash(cb[j]);
  std::vector<std::pair<size_t, size_t>> matches = alignByContent(ha, hb);
  matches.emplace_back(n, m);  // a sentinel after the last command
  size_t i = 0;
  size_t j = 0;
  for (const auto& [mi, mj] : matches) {
    // Between two common commands: removals and additions, paired in order as changes.
    const size_t removed = mi - i;
    const size_t added = mj - j;
    const size_t paired = std::min(removed, added);
    for (size_t k = 0; k < paired; ++k) {
      diff.commands.push_back(pairChange(a, ca[i + k], b, cb[j + k]));
      compareCommandBytes(a, ca[i + k], b, cb[j + k], diff.unread);
    }
    for (size_t k = paired; k < removed; ++k) {
      diff.commands.push_back(
          {Change::kRemoved, commandSide(a, ca[i + k]), std::nullopt, false, std::nullopt});
    }
    for (size_t k = paired; k < added; ++k) {
      diff.commands.push_back(
          {Change::kAdded, std::nullopt, commandSide(b, cb[j + k]), false, std::nullopt});
    }
    if (mi == n) break;
    // A common command: the same bytes the device gets, yet maybe written otherwise.
    const CommandChange same = pairChange(a, ca[mi], b, cb[mj]);
    if (same.headerChanged || same.dataFrom) diff.commands.push_back(same);
    compareCommandBytes(a, ca[mi], b, cb[mj], diff.unread);
    i = mi + 1;
    j = mj + 1;
  }
  // The commands past the 1000 the library reads: compared as the bytes of the stream after the
  // 1000th command, one finding when they differ.
  const auto rest = [](const Side& side) -> Span {
    const std::optional<Scripts>& scripts = side.model.scripts;
    if (!scripts || scripts->commands.size() < kDiffedCommands) return {};
    return side.cut(scripts->commands[kDiffedCommands - 1].range.end, scripts->stream.end);
  };
  const uint64_t moreA = a.model.scripts ? a.model.scripts->commandsNotKept : 0;
  const uint64_t moreB = b.model.scripts ? b.model.scripts->commandsNotKept : 0;
  const Span ra = rest(a);
  const Span rb = rest(b);
  if ((moreA != 0 || moreB != 0) &&
      (moreA != moreB || firstDifference(a.bytes.data() + ra.begin, ra.end - ra.begin,
                                         b.bytes.data() + rb.begin, rb.end - rb.begin))) {
    diff.moreCommands = std::make_pair(moreA, moreB);
  }
}

void diffUnread(Side& a, Side& b, PackageDiff& diff) {
  // Named regions, by name.
  std::vector<std::string> names;
  for (const Side* side : {&a, &b}) {
    for (const auto& [what, span] : side->regions) {
      if (std::find(names.begin(), names.end(), what) == names.end()) names.push_back(what);
    }
  }
  const auto find = [](const Side& side, const std::string& what) -> std::optional<Span> {
    for (const auto& [name, span] : side.regions) {
      if (name == what) return span;
    }
    return std::nullopt;
  };
  for (const std::string& what : names) {
    compareUnread(what, a, find(a, what), b, find(b, what), diff.unread);
  }
  // Whatever neither the places nor the names cover: bytes the library never reaches.
  std::vector<uint8_t> restA;
  std::vector<uint8_t> restB;
  std::vector<uint64_t> whereA;
  std::vector<uint64_t> whereB;
  unreached(a, restA, whereA);
  unreached(b, restB, whereB);
  const std::optional<uint64_t> at =
      firstDifference(restA.data(), restA.size(), restB.data(), restB.size());
  if (at) {
    UnreadChange change{"bytes the library never reaches", std::nullopt, std::nullopt};
    if (*at < whereA.size()) change.a = whereA[*at];
    if (*at < whereB.size()) change.b = whereB[*at];
    diff.unread.push_back(std::move(change));
  }
}

DiffVerdict verdictOf(const InspectResult& model) {
  return {model.verdict.endCode, model.verdict.sentence, model.elements.empty()};
}

}  // namespace

const char* changeName(Change change) {
  switch (change) {
    case Change::kAdded:
      return "added";
    case Change::kRemoved:
      return "removed";
    case Change::kChanged:
      return "changed";
    case Change::kMoved:
      return "moved";
  }
  return "";
}

std::vector<std::pair<size_t, size_t>> alignByContent(const std::vector<uint64_t>& a,
                                                      const std::vector<uint64_t>& b) {
  std::vector<std::pair<size_t, size_t>> out;
  // The commands both lists begin and end with are common as they stand; only what lies between
  // is aligned (two lists that differ in a few commands take a few steps, not n times m).
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) {
    out.emplace_back(head, head);
    ++head;
  }
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  // Hirschberg: the LCS of a[a0, a1) and b[b0, b1) splits where the forward lengths of its first
  // half and the backward lengths of its second half sum highest; each half is solved alone.
  std::vector<uint32_t> forward(b.size() + 1);
  std::vector<uint32_t> backward(b.size() + 1);
  const auto lengths = [&](size_t a0, size_t a1, size_t b0, size_t b1, bool reverse,
                           std::vector<uint32_t>& last) {
    const size_t width = b1 - b0;
    std::fill(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(width + 1), 0u);
    for (size_t step = 0; step < a1 - a0; ++step) {
      const uint64_t x = reverse ? a[a1 - 1 - step] : a[a0 + step];
      uint32_t diagonal = 0;
      for (size_t k = 1; k <= width; ++k) {
        const uint64_t y = reverse ? b[b1 - k] : b[b0 + k - 1];
        const uint32_t above = last[k];
        last[k] = x == y ? diagonal + 1 : std::max(above, last[k - 1]);
        diagonal = above;
      }
    }
  };
  struct Task {
    size_t a0, a1, b0, b1;
  };
  // An explicit stack: the halves are visited first to last, so the pairs come out in order.
  std::vector<Task> stack = {{head, a.size() - tail, head, b.size() - tail}};
  while (!stack.empty()) {
    const Task task = stack.back();
    stack.pop_back();
    if (task.a0 == task.a1 || task.b0 == task.b1) continue;
    if (task.a1 - task.a0 == 1) {
      for (size_t k = task.b0; k < task.b1; ++k) {
        if (a[task.a0] == b[k]) {
          out.emplace_back(task.a0, k);
          break;
        }
      }
      continue;
    }
    const size_t mid = task.a0 + (task.a1 - task.a0) / 2;
    lengths(task.a0, mid, task.b0, task.b1, false, forward);
    lengths(mid, task.a1, task.b0, task.b1, true, backward);
    const size_t width = task.b1 - task.b0;
    size_t split = 0;
    uint32_t best = 0;
    for (size_t k = 0; k <= width; ++k) {
      const uint32_t total = forward[k] + backward[width - k];
      if (total > best || k == 0) {
        best = total;
        split = k;
      }
    }
    stack.push_back({mid, task.a1, task.b0 + split, task.b1});
    stack.push_back({task.a0, mid, task.b0, task.b0 + split});
  }
  for (size_t k = tail; k > 0; --k) out.emplace_back(a.size() - k, b.size() - k);
  return out;
}

PackageDiff diffPackages(const InspectResult& a, const Bytes& bytesA, const InspectResult& b,
                         const Bytes& bytesB) {
  PackageDiff diff;
  diff.a = a.source;
  diff.b = b.source;
  diff.sizeA = bytesA.size();
  diff.sizeB = bytesB.size();
  diff.identical = bytesA == bytesB;
  diff.verdictA = verdictOf(a);
  diff.verdictB = verdictOf(b);
  if (diff.identical) return diff;  // nothing to align

  if (a.version != b.version) {
    const auto side = [](const std::optional<uint8_t>& version) -> std::optional<ByteSide> {
      if (!version) return std::nullopt;
      return ByteSide{0, *version};
    };
    diff.version = ByteChange{side(a.version), side(b.version)};
  }
  // A body the library reads nothing of has no places to compare: the bodies are bytes the
  // library does not read, compared as a whole.
  if (diff.verdictA.bodyUnread || diff.verdictB.bodyUnread) {
    const auto body = [](const Bytes& bytes) {
      return Span{std::min<uint64_t>(trel::kVersionSize, bytes.size()), bytes.size()};
    };
    const Side sa(a, bytesA);
    const Side sb(b, bytesB);
    compareUnread("the body, which the library reads nothing of in " +
                      std::string(diff.verdictA.bodyUnread && diff.verdictB.bodyUnread ? "either"
                                  : diff.verdictA.bodyUnread                           ? "A"
                                                                                       : "B"),
                  sa, body(bytesA), sb, body(bytesB), diff.unread);
    return diff;
  }
  Side sa(a, bytesA);
  Side sb(b, bytesB);
  markStructure(sa);
  markStructure(sb);
  diffElements(sa, sb, diff);
  diffAccess(sa, sb, diff);
  diff.scenario = diffValue(sa, sb, trel::kTagScenario, trel::kMaxScenarioLength);
  diffCommands(sa, sb, diff);
  diff.signature = diffValue(sa, sb, trel::kTagSignature, trel::kMaxSignatureLength);
  diffUnread(sa, sb, diff);
  return diff;
}

}  // namespace ccm
