// The exported constants and the exported path and endpoint texts.
#include "base/cplc_size.h"
#include "base/endpoints_config.h"
#include "base/status.h"
#include "trelagent.h"

namespace {

// Writable storage behind the exported char* globals: a caller may repoint the globals, and a
// write through them never lands in read-only data.
char trelPathText[] = "/efs/vap_efs/trel_url";
char uidPathText[] = "/efs/vap_efs/trel_cplc";
char daxPathText[] = "/efs/vap_efs/dax_data";
char asiaRegionText[] = "CN";
char worldPrText[] = TREL_WORLD_PR_URL;
char worldQaText[] = TREL_WORLD_QA_URL;
char asiaPrText[] = TREL_ASIA_PR_URL;
char asiaQaText[] = TREL_ASIA_QA_URL;

}  // namespace

extern "C" {

const int32_t RESULT_OK = trel::kResultOk;
const int32_t RESULT_NOK = trel::kResultNok;
const int32_t UID_LENGTH = trel::kUidLength;
const int32_t WORLD_PR_LENGTH = sizeof(worldPrText) - 1;
const int32_t WORLD_QA_LENGTH = sizeof(worldQaText) - 1;
const int32_t ASIA_PR_LENGTH = sizeof(asiaPrText) - 1;
const int32_t ASIA_QA_LENGTH = sizeof(asiaQaText) - 1;
const int32_t NO_SUCH_FILE_ERROR = trel::kNoSuchFileError;
const int32_t NULL_OR_TOO_LONG_LENGTH = trel::kNullOrTooLongLength;
const int32_t LCCM_TYPE = trel::kLccmType;
const int32_t SUPPORT_TYPE = trel::kSupportType;
const int32_t BEAN_TYPE = trel::kBeanType;
const int32_t TYPE_ERROR = trel::kTypeError;
const int32_t LCCM_V2_BEAN = trel::kLccmV2Bean;
const int32_t LCCM_V1_BEAN = trel::kLccmV1Bean;
const int32_t LCCM_V0_BEAN = trel::kLccmV0Bean;
const int32_t ESE_SUPPORT_BEAN = trel::kEseSupportBean;
const int32_t ESE_NOT_SUPPORT_BEAN = trel::kEseNotSupportBean;
const int32_t DEBUG_BEAN = trel::kDebugBean;
const int32_t NOT_DEBUG_BEAN = trel::kNotDebugBean;
const int32_t BEAN_CHECK_ERROR = trel::kBeanCheckError;

char* TREL_PATH = trelPathText;
char* UID_PATH = uidPathText;
char* DAX_PATH = daxPathText;
char* ASIA_REGION = asiaRegionText;
char* WORLD_PR = worldPrText;
char* WORLD_QA = worldQaText;
char* ASIA_PR = asiaPrText;
char* ASIA_QA = asiaQaText;

}  // extern "C"
