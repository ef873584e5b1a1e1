// Runs the library's own package pipeline (the code behind handleCCM) on bytes the tool holds, and
// collects the command list and the log lines exactly as the library produced them.
#ifndef CCM_MODEL_PIPELINE_RUN_H_
#define CCM_MODEL_PIPELINE_RUN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/hex.h"
#include "package/trace.h"

namespace ccm {

struct LibraryLogLine {
  int priority;  // 4 info, 6 error
  std::string tag;
  std::string text;
};

struct PipelineRun {
  int32_t endCode;
  std::vector<std::string> commands;  // entries 0 .. the last one stored
  std::vector<LibraryLogLine> log;    // every line of the call, in order
};

// runPipeline hands `package` (and the CPLC, when given, as a 42-byte CPLC array with cplcLength
// 42) to the library's processPackage and returns what the call produced. The CPLC record keeps
// the CPLC afterwards, as on a phone.
PipelineRun runPipeline(const Bytes& package, const std::optional<Bytes>& cplc);

// One line of the trace: a line the call printed, with its place among the call's lines.
using TracedLine = trel::LoggedLine;

// TraceRun: one run of the library's pipeline on a package and the trace the library reported
// of it (trel::PackageTrace): each kind of event in the order it came. Positions are package
// offsets (trace.h).
struct TraceRun : trel::PackageTrace {
  PipelineRun run;
};

// tracePackage is runPipeline with the library's trace of the run (trel::tracePackage): the
// same code, lines, end code and commands.
TraceRun tracePackage(const Bytes& package, const std::optional<Bytes>& cplc);

// logcatLine writes a line in logcat's brief form: "I/TRELAgent_JNI: text".
std::string logcatLine(const LibraryLogLine& line);

// endCodeMeaning says what an end code of the pipeline means, in a few words.
std::string endCodeMeaning(int32_t endCode);

}  // namespace ccm

#endif  // CCM_MODEL_PIPELINE_RUN_H_
