// Reading: what the parts of the inspect model share while they make it from one traced run. Each
// part reads its section of the package from the trace (model/elements.cc, access.cc, scenario and
// signature in details.cc, scripts.cc) and adds its problems; problems.cc then adds the deciding
// problem, puts it first and links each follow-on problem to its cause. Internal to model/.
#ifndef CCM_MODEL_READING_H_
#define CCM_MODEL_READING_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/zero_extended.h"
#include "input/hex.h"
#include "input/words.h"
#include "model/inspect_model.h"
#include "model/pipeline_run.h"
#include "package/bertlv_reader.h"

namespace ccm::model {

// Where a problem comes from, for linking it to its cause and for the sentence that opens the
// reading; never rendered as such.
struct ProblemOrigin {
  // A truncation: the element that starts at `truncatedAt` declares the value `truncatedValue`,
  // which runs past the end of the file.
  std::optional<trel::Range> truncatedValue;
  uint64_t truncatedAt = 0;
  // Something looked for at this offset, where an earlier element's declared value put it.
  std::optional<uint64_t> lookedForAt;
  // Bytes read at this offset past the end of the file: zeros, because an element's declared
  // value runs there.
  std::optional<uint64_t> pastFileAt;
  // A problem of this command.
  std::optional<uint32_t> command;
  // A command whose declared length disagrees with its own APDU: the walk is off from here.
  bool misaligns = false;
  // A finding that rests on the data of `command` (a LOAD's bytes), not only on its header.
  bool onData = false;
  // The element that starts at this offset is itself cut by the end of the file.
  std::optional<uint64_t> elementAt;
  // Looked for where the value of 37 ends: the elements inside 37 may run past that end.
  std::optional<uint64_t> overrunEnd;
  // This problem in the sentence that opens the reading: as the cause of what follows ("the file
  // ends at byte 855 of the 1,546 that 0037 declares"), and as what follows from a cause ("the
  // signature 0038 is not where the layout puts it"). Empty: the problem's message.
  std::string asCause;
  std::string asConsequence;
};

inline ProblemOrigin truncation(uint64_t at, trel::Range value) {
  ProblemOrigin origin;
  origin.truncatedValue = value;
  origin.truncatedAt = at;
  return origin;
}
inline ProblemOrigin lookup(uint64_t at) {
  ProblemOrigin origin;
  origin.lookedForAt = at;
  return origin;
}
inline ProblemOrigin pastFile(uint64_t at) {
  ProblemOrigin origin;
  origin.pastFileAt = at;
  return origin;
}
inline ProblemOrigin ofCommand(uint32_t index, bool misaligns = false) {
  ProblemOrigin origin;
  origin.command = index;
  origin.misaligns = misaligns;
  return origin;
}

struct Reading {
  Reading(const Bytes& package, const TraceRun& trace, const std::optional<CplcInput>& cplc,
          std::chrono::year_month_day reference, InspectResult& out)
      : package(package),
        trace(trace),
        cplc(cplc),
        reference(reference),
        out(out),
        bytes(package.data(), package.size()) {}

  const Bytes& package;
  const TraceRun& trace;
  const std::optional<CplcInput>& cplc;
  std::chrono::year_month_day reference;
  InspectResult& out;
  trel::ZeroExtended bytes;            // the file's bytes; past its end they read as 0
  std::vector<ProblemOrigin> origins;  // one for each of out.problems
  size_t maxCommands = SIZE_MAX;       // commands kept in the model (InspectLimits)

  uint64_t size() const { return package.size(); }
  // located answers the element the library read with `tag`, if it read one.
  const trel::ElementEvent* located(uint32_t tag) const;
  // element answers the model's element of `tag` (in out.elements), if the library located it.
  const Element* element(uint32_t tag) const;

  Problem& add(Severity severity, std::string kind, trel::Range range, std::string element,
               std::string message, std::string library, std::vector<std::string> log = {},
               ProblemOrigin origin = {});
};

// The parts, in the order inspectPackage runs them.
void readElements(Reading& reading);
void readSignature(Reading& reading);
void readAccess(Reading& reading);
void readScenario(Reading& reading);
void readScripts(Reading& reading);
void readZeros(Reading& reading);
void decide(Reading& reading);
// openingSentence says the decision and the problem it rests on, in one sentence: "refused
// (-101): the file ends at byte 855 of the 1,546 that 0037 declares, so the signature 0038 is not
// where the layout puts it". decide() puts it into the verdict.
std::string openingSentence(const Reading& reading);

}  // namespace ccm::model

#endif  // CCM_MODEL_READING_H_
