#include "render/diff_report.h"

#include "input/shown_text.h"
#include "input/words.h"
#include "model/inspect_package.h"

namespace ccm {
namespace {

// The bytes of a changed command shown around its first difference, unless --full.
constexpr uint32_t kWindow = 16;

std::string bytes(uint64_t count) { return counted(count, "byte", "bytes"); }

std::string offsetText(uint64_t offset) { return "offset " + std::to_string(offset); }

// "accepted", "refused -101".
std::string decision(const DiffVerdict& verdict) {
  return verdict.endCode == 0 ? "accepted" : "refused " + std::to_string(verdict.endCode);
}

// The verdict's reason: its sentence after "refused (-101): ".
std::string reason(const DiffVerdict& verdict) {
  const size_t colon = verdict.sentence.find("): ");
  return colon == std::string::npos ? verdict.sentence : verdict.sentence.substr(colon + 3);
}

std::string verdictLine(const PackageDiff& diff) {
  if (!diff.verdictChanged()) {
    return (diff.verdictA.endCode == 0 ? std::string("both accepted")
                                       : "both " + decision(diff.verdictA)) +
           ": the verdict is the same";
  }
  std::string line = "A " + decision(diff.verdictA) + ", B " + decision(diff.verdictB);
  // The reason of the side that is refused; of B when both are.
  const DiffVerdict& refused = diff.verdictB.endCode != 0 ? diff.verdictB : diff.verdictA;
  return line + ": " + reason(refused);
}

std::string describe(const std::optional<ElementSide>& side) {
  if (!side) return "absent";
  return side->header + " at " + offsetText(side->offset) + " (" + bytes(side->valueLength) + ", " +
         side->form + " form)";
}

std::string byteText(const std::optional<ByteSide>& side) {
  if (!side) return "absent";
  return hexByte(side->value);
}

std::string shown(const std::string& hex) { return hex.empty() ? "absent" : hex; }

std::string named(const std::string& name) { return name.empty() ? "" : " " + name; }

// The bytes [from, to) of a command's hex, with … where the command goes on.
std::string slice(const std::string& hex, uint32_t from, uint32_t to) {
  const size_t size = hex.size() / 2;
  const size_t end = std::min<size_t>(to, size);
  if (from >= end) return from == 0 ? "(empty)" : "…";
  std::string out = from > 0 ? "…" : "";
  out += hex.substr(size_t{from} * 2, (end - from) * 2);
  if (end < size) out += "…";
  return out;
}

void writeCommand(std::string& text, const CommandChange& change, bool full) {
  text += "  " + std::string(changeName(change.change));
  if (change.a) text += " A[" + std::to_string(change.a->index) + "]" + named(change.a->name);
  if (change.a && change.b) text += " ->";
  if (change.b) text += " B[" + std::to_string(change.b->index) + "]" + named(change.b->name);
  // What changed in a command on both sides: its length field, its data from some byte on.
  uint32_t from = 0;
  uint32_t to = kWindow;
  if (change.a && change.b) {
    std::vector<std::string> parts;
    if (change.headerChanged) {
      parts.push_back("length field " + change.a->header + " -> " + change.b->header);
    }
    if (change.dataFrom) {
      parts.push_back("from byte " + std::to_string(*change.dataFrom) + " on");
      from = *change.dataFrom >= kWindow / 2 ? *change.dataFrom - kWindow / 2 : 0;
      to = from + kWindow;
    } else {
      parts.push_back("the same " + bytes(change.a->length));
    }
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? ": " : "; ") + parts[i];
  }
  const uint32_t longest =
      std::max(change.a ? change.a->length : 0u, change.b ? change.b->length : 0u);
  if (!full && change.a && change.b && change.dataFrom && (from > 0 || to < longest)) {
    text += " (bytes " + std::to_string(from) + " to " + std::to_string(std::min(to, longest) - 1) +
            " shown)";
  }
  text += "\n";
  if (change.a && change.b && !change.dataFrom) return;  // the data is the same
  const auto line = [&](const char* mark, const CommandSide& side) {
    text += std::string("    ") + mark + " " +
            (full ? (side.hex.empty() ? "(empty)" : side.hex) : slice(side.hex, from, to)) + "\n";
  };
  if (change.a) line("-", *change.a);
  if (change.b) line("+", *change.b);
}

Json sideJson(const std::optional<CommandSide>& side) {
  if (!side) return nullptr;
  return {{"index", side->index},   {"offset", side->offset ? Json(*side->offset) : Json(nullptr)},
          {"header", side->header}, {"hex", side->hex},
          {"length", side->length}, {"name", side->name}};
}

Json valueJson(const std::optional<ValueChange>& change) {
  if (!change) return nullptr;
  return {{"a", change->a.empty() ? Json(nullptr) : Json(change->a)},
          {"b", change->b.empty() ? Json(nullptr) : Json(change->b)}};
}

Json optional(const std::optional<uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

std::string whereText(const UnreadChange& change) {
  std::string text = change.what + " (";
  text += change.a ? "A from " + offsetText(*change.a) : std::string("none in A");
  text += ", ";
  text += change.b ? "B from " + offsetText(*change.b) : std::string("none in B");
  return text + ")";
}

}  // namespace

std::string renderDiffText(const PackageDiff& diff, bool full) {
  std::string text = verdictLine(diff) + "\n";
  // File names as given, but never bytes a terminal would act on.
  text += "A " + shownText(diff.a) + " (" + bytes(diff.sizeA) + "), B " + shownText(diff.b) + " (" +
          bytes(diff.sizeB) + "): ";
  if (diff.same()) return text + "the same\n";
  text += "they differ\n";
  if (diff.version) {
    text += "version: " + byteText(diff.version->a) + " -> " + byteText(diff.version->b) + "\n";
  }
  for (const auto& [side, verdict] : {std::pair{"A", &diff.verdictA}, {"B", &diff.verdictB}}) {
    if (verdict->bodyUnread) {
      text += "the library reads no element of " + std::string(side) +
              ": it refuses it before the body's layout; nothing more is compared\n";
    }
  }
  if (!diff.elements.empty()) {
    text += "elements (their headers):\n";
    for (const ElementChange& change : diff.elements) {
      text += "  " + std::string(changeName(change.change)) + " " + tagText(change.tag) + " " +
              change.name + ": " + describe(change.a) + " -> " + describe(change.b) + "\n";
    }
  }
  if (diff.accessCount) {
    const auto count = [](const std::optional<ByteSide>& side) {
      return side ? hexByte(side->value) + " (" + counted(side->value, "entry", "entries") +
                        ") at " + offsetText(side->offset)
                  : std::string("absent");
    };
    text += "access list count: " + count(diff.accessCount->a) + " -> " +
            count(diff.accessCount->b) + "\n";
  }
  if (!diff.access.empty()) {
    text += "access control entries (by CPLC):\n";
    for (const AccessChange& change : diff.access) {
      text += "  " + std::string(changeName(change.change)) + " ";
      if (change.change == Change::kChanged) {
        text += "A entry " + std::to_string(*change.a) + " -> B entry " +
                std::to_string(*change.b) + ": bytes 2 and 3 " + change.infoA + " -> " +
                change.infoB + "; CPLC " + change.cplc + "\n";
      } else if (change.change == Change::kMoved) {
        text += "A entry " + std::to_string(*change.a) + " -> B entry " +
                std::to_string(*change.b) + ": CPLC " + change.cplc + "\n";
      } else {
        text += (change.a ? "A entry " + std::to_string(*change.a)
                          : "B entry " + std::to_string(*change.b)) +
                ": " + change.cplc + "\n";
      }
    }
  }
  if (diff.scenario) {
    text += "scenario: " + shown(diff.scenario->a) + " -> " + shown(diff.scenario->b) + "\n";
  }
  if (!diff.commands.empty()) {
    text += "commands (" + std::to_string(diff.commandsA) + " in A, " +
            std::to_string(diff.commandsB) + " in B" +
            (full ? std::string()
                  : "; a long one 16 bytes around its first difference, --full shows it whole") +
            "):\n";
    for (const CommandChange& change : diff.commands) writeCommand(text, change, full);
  }
  if (diff.moreCommands) {
    const auto [a, b] = *diff.moreCommands;
    text += counted(a, "more command", "more commands") + " past the " +
            number(trel::kMaxCommands) + " the library reads in A, " + number(b) +
            " in B: they differ, and the library refuses such a stream\n";
  }
  if (diff.signature) {
    text += "signature: " + shown(diff.signature->a) + " -> " + shown(diff.signature->b) + "\n";
  }
  if (!diff.unread.empty()) {
    text += "bytes the library does not read differ:";
    for (size_t i = 0; i < diff.unread.size(); ++i) {
      text += (i == 0 ? " " : "; ") + whereText(diff.unread[i]);
    }
    text += "\n";
  }
  return text;
}

Json renderDiffJson(const PackageDiff& diff) {
  Json out;
  out["format"] = kInspectJsonFormat;
  const auto side = [](const std::string& source, uint64_t size, const DiffVerdict& verdict) {
    return Json{{"source", source},
                {"size", size},
                {"endCode", verdict.endCode},
                {"sentence", verdict.sentence},
                {"bodyRead", !verdict.bodyUnread}};
  };
  out["a"] = side(diff.a, diff.sizeA, diff.verdictA);
  out["b"] = side(diff.b, diff.sizeB, diff.verdictB);
  out["same"] = diff.same();
  out["verdictChanged"] = diff.verdictChanged();
  out["verdict"] = verdictLine(diff);
  out["version"] =
      diff.version ? Json{{"a", diff.version->a ? Json(hexByte(diff.version->a->value)) : Json()},
                          {"b", diff.version->b ? Json(hexByte(diff.version->b->value)) : Json()}}
                   : Json(nullptr);
  out["elements"] = Json::array();
  for (const ElementChange& change : diff.elements) {
    const auto element = [](const std::optional<ElementSide>& s) -> Json {
      if (!s) return nullptr;
      return {{"offset", s->offset},
              {"header", s->header},
              {"length", s->valueLength},
              {"form", s->form}};
    };
    out["elements"].push_back({{"change", changeName(change.change)},
                               {"tag", logTag(change.tag)},
                               {"name", change.name},
                               {"a", element(change.a)},
                               {"b", element(change.b)}});
  }
  out["accessCount"] =
      diff.accessCount
          ? Json{{"a", diff.accessCount->a ? Json(diff.accessCount->a->value) : Json()},
                 {"b", diff.accessCount->b ? Json(diff.accessCount->b->value) : Json()}}
          : Json(nullptr);
  out["access"] = Json::array();
  for (const AccessChange& change : diff.access) {
    Json entry;
    entry["change"] = changeName(change.change);
    entry["cplc"] = change.cplc;
    entry["a"] = change.a ? Json(*change.a) : Json(nullptr);
    entry["b"] = change.b ? Json(*change.b) : Json(nullptr);
    entry["infoA"] = change.infoA.empty() ? Json(nullptr) : Json(change.infoA);
    entry["infoB"] = change.infoB.empty() ? Json(nullptr) : Json(change.infoB);
    out["access"].push_back(std::move(entry));
  }
  out["scenario"] = valueJson(diff.scenario);
  out["commands"] = Json::array();
  for (const CommandChange& change : diff.commands) {
    out["commands"].push_back({{"change", changeName(change.change)},
                               {"a", sideJson(change.a)},
                               {"b", sideJson(change.b)},
                               {"headerChanged", change.headerChanged},
                               {"dataFrom", change.dataFrom ? Json(*change.dataFrom) : Json()}});
  }
  out["commandsCompared"] = {{"a", diff.commandsA}, {"b", diff.commandsB}};
  out["moreCommands"] =
      diff.moreCommands ? Json{{"a", diff.moreCommands->first}, {"b", diff.moreCommands->second}}
                        : Json(nullptr);
  out["signature"] = valueJson(diff.signature);
  out["unread"] = Json::array();
  std::optional<uint64_t> first;
  for (const UnreadChange& change : diff.unread) {
    out["unread"].push_back(
        {{"what", change.what}, {"a", optional(change.a)}, {"b", optional(change.b)}});
    if (change.a && (!first || *change.a < *first)) first = change.a;
  }
  out["otherBytesFrom"] = optional(first);
  return out;
}

}  // namespace ccm
