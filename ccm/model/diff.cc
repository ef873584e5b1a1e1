/*
 * Compares two packages that were already read into InspectResult and collects what differs in one
 * PackageDiff. diffPackages goes part by part: version, elements matched by tag, commands aligned
 * by diffCommands, access entries matched by CPLC, scenario and signature. Values are compared as
 * the bytes or hex text the reading kept, so a part is listed when that kept form differs. Only
 * when no part lists anything although the bytes differ does it look for the first differing
 * offset.
 */
#include "model/diff.h"

#include <algorithm>
#include <map>

#include "model/command_checks.h"

namespace ccm {
namespace {

std::string hexOf(const Bytes& bytes) { return toHex(bytes); }

// Walks the tree in pre-order, so a parent comes before its children. The pointers lead into
// `elements`, so that tree must outlive `out` and stay unchanged.
void flatten(const std::vector<Element>& elements, std::vector<const Element*>& out) {
  for (const Element& element : elements) {
    out.push_back(&element);
    flatten(element.children, out);
  }
}

// The GlobalPlatform name needs CLA, INS, P1 and P2, so it is asked for only when the APDU is
// complete. Otherwise, or when it comes back empty, the plain instruction name is used.
CommandSide sideOf(const Command& command) {
  std::string name = command.apdu.complete ? gpCommandName(command.apdu.cla, command.apdu.ins,
                                                           command.apdu.p1, command.apdu.p2)
                                           : "";
  if (name.empty()) name = command.apdu.instruction;
  return {command.index, hexOf(command.value), name};
}

// The commands aligned by content, as diff aligns lines: the longest common subsequence, then
// each run of removals and additions between two common commands, paired in order as changes.
void diffCommands(const std::vector<Command>& a, const std::vector<Command>& b,
                  std::vector<CommandChange>& out) {
  const size_t n = a.size();
  const size_t m = b.size();
  // The length is compared beside the bytes because a long command's value is kept only in part:
  // two commands with the same kept bytes but different lengths are different commands.
  const auto same = [&](size_t i, size_t j) {
    return a[i].valueLength == b[j].valueLength && a[i].value == b[j].value;
  };
  // lengths[i][j]: the longest common subsequence of a[i..] and b[j..].
  std::vector<std::vector<uint32_t>> lengths(n + 1, std::vector<uint32_t>(m + 1, 0));
  // Runs backwards because a cell needs the row below and the column to the right. Row n and
  // column m stay 0, since nothing is common with an empty rest. For a = X Y and b = Y,
  // lengths[1][0] is 1, and lengths[0][0] takes that 1 over.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      lengths[i][j] =
          same(i, j) ? lengths[i + 1][j + 1] + 1 : std::max(lengths[i + 1][j], lengths[i][j + 1]);
    }
  }
  std::vector<size_t> removed;
  std::vector<size_t> added;
  // Writes out one run between two common commands. With three removed and one added, the first
  // removal and the addition become one change, and the other two stay removals. At most one of
  // the two later loops has anything to do.
  const auto flush = [&] {
    const size_t paired = std::min(removed.size(), added.size());
    for (size_t k = 0; k < paired; ++k) {
      out.push_back({Change::kChanged, sideOf(a[removed[k]]), sideOf(b[added[k]])});
    }
    for (size_t k = paired; k < removed.size(); ++k) {
      out.push_back({Change::kRemoved, sideOf(a[removed[k]]), std::nullopt});
    }
    for (size_t k = paired; k < added.size(); ++k) {
      out.push_back({Change::kAdded, std::nullopt, sideOf(b[added[k]])});
    }
    // Without clearing, the next flush would report this run again.
    removed.clear();
    added.clear();
  };
  size_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    // Taking an equal pair at once never shortens the common subsequence. It also ends the current
    // run, so commands on either side of a common one are not paired as a change.
    if (i < n && j < m && same(i, j)) {
      flush();
      ++i;
      ++j;
    } else if (j < m && (i == n || lengths[i][j + 1] >= lengths[i + 1][j])) {
      // The test i == n stands before the table lookup, which would otherwise read row n + 1. For
      // a = X Y and b = Y Z, lengths[0][1] is 0 and lengths[1][0] is 1, so X is removed first, Y
      // is common and Z is added.
      added.push_back(j++);
    } else {
      removed.push_back(i++);
    }
  }
  // The last run has no common command after it to flush it.
  flush();
}

std::string valueHex(const std::optional<Scenario>& scenario) {
  return scenario ? hexOf(scenario->value) : "";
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
  }
  return "";
}

PackageDiff diffPackages(const InspectResult& a, const Bytes& bytesA, const InspectResult& b,
                         const Bytes& bytesB) {
  PackageDiff diff;
  diff.a = a.source;
  diff.b = b.source;
  diff.sizeA = bytesA.size();
  diff.sizeB = bytesB.size();
  diff.identical = bytesA == bytesB;
  if (a.version != b.version) {
    diff.version =
        ValueChange{a.version ? hexOf({*a.version}) : "", b.version ? hexOf({*b.version}) : ""};
  }

  // Elements by tag: each of the body's tags stands once.
  std::vector<const Element*> flatA;
  std::vector<const Element*> flatB;
  flatten(a.elements, flatA);
  flatten(b.elements, flatB);
  std::vector<uint32_t> tags;
  // Tags of the first package come first, then those found only in the second; diff.elements keeps
  // this order.
  for (const auto* list : {&flatA, &flatB}) {
    for (const Element* element : *list) {
      if (std::find(tags.begin(), tags.end(), element->tag) == tags.end()) {
        tags.push_back(element->tag);
      }
    }
  }
  const auto find = [](const std::vector<const Element*>& list, uint32_t tag) -> const Element* {
    for (const Element* element : list) {
      if (element->tag == tag) return element;
    }
    return nullptr;
  };
  for (const uint32_t tag : tags) {
    const Element* ea = find(flatA, tag);
    const Element* eb = find(flatB, tag);
    const auto side = [](const Element* e) -> std::optional<ElementSide> {
      if (!e) return std::nullopt;
      return ElementSide{e->offset, e->valueLength, formName(e->form)};
    };
    // The offset is left out of the comparison, so an element that only moved because an earlier
    // one grew is not listed.
    if (ea && eb && ea->valueLength == eb->valueLength && ea->form == eb->form) continue;
    // Each tag came from one of the two lists, so ea and eb are never both null, and the name
    // below can be taken from whichever is there.
    const Change change = !ea ? Change::kAdded : !eb ? Change::kRemoved : Change::kChanged;
    diff.elements.push_back({change, tag, (ea ? ea : eb)->name, side(ea), side(eb)});
  }

  // Stands in for a package without scripts, so both references bind to a list without copying
  // one.
  static const std::vector<Command> kNone;
  const std::vector<Command>& commandsA = a.scripts ? a.scripts->commands : kNone;
  const std::vector<Command>& commandsB = b.scripts ? b.scripts->commands : kNone;
  diff.commandsA = commandsA.size();
  diff.commandsB = commandsB.size();
  diffCommands(commandsA, commandsB, diff.commands);

  // Access entries by CPLC: an entry counts as the same wherever it stands on the list.
  std::map<std::string, uint32_t> entriesA;
  std::map<std::string, uint32_t> entriesB;
  if (a.access) {
    for (const AccessEntry& entry : a.access->entries)
      entriesA.emplace(hexOf(entry.cplc), entry.index);
  }
  if (b.access) {
    for (const AccessEntry& entry : b.access->entries)
      entriesB.emplace(hexOf(entry.cplc), entry.index);
  }
  if (a.access) {
    for (const AccessEntry& entry : a.access->entries) {
      const std::string cplc = hexOf(entry.cplc);
      if (!entriesB.count(cplc))
        diff.access.push_back({Change::kRemoved, cplc, entry.index, std::nullopt});
    }
  }
  if (b.access) {
    for (const AccessEntry& entry : b.access->entries) {
      const std::string cplc = hexOf(entry.cplc);
      if (!entriesA.count(cplc))
        diff.access.push_back({Change::kAdded, cplc, std::nullopt, entry.index});
    }
  }

  if (valueHex(a.scenario) != valueHex(b.scenario)) {
    diff.scenario = ValueChange{valueHex(a.scenario), valueHex(b.scenario)};
  }
  const std::string signatureA = a.signature ? hexOf(a.signature->value) : "";
  const std::string signatureB = b.signature ? hexOf(b.signature->value) : "";
  if (signatureA != signatureB) diff.signature = ValueChange{signatureA, signatureB};

  const bool listed = diff.version || !diff.elements.empty() || !diff.commands.empty() ||
                      !diff.access.empty() || diff.scenario || diff.signature;
  if (!diff.identical && !listed) {
    // The four-iterator form stops at the end of the shorter package. If 10 bytes equal the first
    // 10 of a 12-byte package, the offset is 10.
    const auto mismatch = std::mismatch(bytesA.begin(), bytesA.end(), bytesB.begin(), bytesB.end());
    diff.otherBytes = static_cast<uint64_t>(mismatch.first - bytesA.begin());
  }
  return diff;
}

}  // namespace ccm
