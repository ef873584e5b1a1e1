// A CPLC as people have it: the 42 bytes, the response of GET DATA 9F7F (9F7F 2A, the 42 bytes,
// 9000) in hex wrapped over any number of lines with '#' comments, or a capture of a session in
// any form input/transcript.h reads (a scriptor log, a gp -d run, a GPShell or JCShell session).
// The status word is checked: a card that answered anything but 9000 returned no CPLC, and the
// reader says what the card answered.
#ifndef CCM_INPUT_CPLC_TEXT_H_
#define CCM_INPUT_CPLC_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "input/cplc_fields.h"
#include "input/transcript.h"

namespace ccm {

struct CplcReading {
  CplcInput input;
  Dialect dialect;  // the form of the text
  size_t line;      // where the CPLC's first byte stands
};

// readCplcText reads a CPLC from `text`, which `name` names in messages ("capture.txt", "the text
// of --cplc"). From a capture it takes the last answer to GET DATA 9F7F (CLA 00 or 80 on any
// channel, INS CA, P1 P2 9F 7F) that ends in 9000, put together over the GET RESPONSE that 61xx
// asks for; a GET DATA the card answered otherwise (6985, 6D00 before the other class, 6Cxx before
// the same with Le) does not count, and no other command's answer is ever taken. A text of
// answers alone holds its one answer. nullopt and *error (with the line and column concerned)
// when the text holds no CPLC: a line none of the forms knows, the card's answer was not 9000
// (*error's cardRefused), or the bytes are none of the CPLC's forms.
std::optional<CplcReading> readCplcText(std::string_view text, std::string_view name,
                                        TextError* error);

// readCplcAnswer reads the CPLC from a card's answer to GET DATA (data, then the status word).
std::optional<CplcInput> readCplcAnswer(const Bytes& answer, TextError* error);

// describeTextError writes the place and message for a text given as `what` (a file name or an
// option): "FILE:3:7: message" for a file, "--cplc: column 7: message" for a one-line argument,
// "--cplc: line 3, column 7: message" for an argument of several lines; "WHAT: message" when the
// error concerns the text as a whole (line 0), and the message alone when it names the text.
std::string describeTextError(const std::string& what, bool isFile, bool severalLines,
                              const TextError& error);

}  // namespace ccm

#endif  // CCM_INPUT_CPLC_TEXT_H_
