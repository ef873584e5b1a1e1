// The package encoder (ccm/builder/package_encoder.h, the one that `ccm build` writes with) under
// the tests' namespace, so that a test case reads as the package it is.
#ifndef TREL_TESTS_SUPPORT_PACKAGE_ENCODER_H_
#define TREL_TESTS_SUPPORT_PACKAGE_ENCODER_H_

#include "builder/package_encoder.h"
#include "support/test_bytes.h"

namespace trel::testing {

using ccm::encode::accessControl;
using ccm::encode::accessEntry;
using ccm::encode::accessList;
using ccm::encode::append;
using ccm::encode::Body;
using ccm::encode::cat;
using ccm::encode::command;
using ccm::encode::CommandLength;
using ccm::encode::commandStream;
using ccm::encode::encodeBody;
using ccm::encode::encodePackage;
using ccm::encode::kLccmV31;
using ccm::encode::lengthField;
using ccm::encode::LengthForm;
using ccm::encode::repeat;
using ccm::encode::sequence;
using ccm::encode::tagBytes;
using ccm::encode::tlv;
using ccm::encode::tlvDeclared;

}  // namespace trel::testing

#endif  // TREL_TESTS_SUPPORT_PACKAGE_ENCODER_H_
