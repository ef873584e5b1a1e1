/*
 * trelagent.h: the C interface of libtrelagent.so, the device-side agent that turns signed script
 * packages from the issuing server into APDU commands for the embedded secure element.
 *
 * Every name here is exported with C linkage under exactly this name and type. The JNI methods of
 * com.trel.android.agent.JniUtils are declared in trelagent_jni.h.
 *
 * Failures are negative 32-bit codes (or null / "" from the JNI methods); nothing here throws.
 */
#ifndef TRELAGENT_H_
#define TRELAGENT_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define TREL_API __attribute__((visibility("default")))
#else
#define TREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ------------------------------------------------------------------------------- */

/* One located BER-TLV element: positions into the parsed buffer, never pointers. */
typedef struct {
  uint32_t tag;
  uint32_t length;
  uint32_t valueOffset;
} BERTLVParseResult;

/* The seven elements of an LCCM v3.1 body, in the order 37, 3F50, 3F31, 3F36, 3F40, 3F51, 38.
 * Callers zero it before parsing, so an absent optional element reads as length 0. */
typedef struct {
  BERTLVParseResult entry[7];
} CCMMetaStruct;

/* Indices into CCMMetaStruct.entry. */
enum {
  CCM_META_OUTER = 0,     /* 37 */
  CCM_META_CONTAINER = 1, /* 3F50 */
  CCM_META_HEADER = 2,    /* 3F31 */
  CCM_META_SCRIPTS = 3,   /* 3F36 */
  CCM_META_ACCESS = 4,    /* 3F40 */
  CCM_META_SCENARIO = 5,  /* 3F51 */
  CCM_META_SIGNATURE = 6  /* 38 */
};

/* The request of the processing core: the body at the start of a zero-filled data area. */
typedef struct {
  uint32_t version;
  uint32_t length;
  uint8_t data[92152];
} CCMRequest;

/* The outcome of the processing core: status -1 until decided, then 0 or a negative code. */
typedef struct {
  uint32_t reserved;
  int32_t status;
  uint8_t data[92160];
  uint32_t length;
} CCMResponse;

/* ---- BER-TLV element reader ---------------------------------------------------------------- */

/* parseBERTLV reads the element at *curIndex whose tag must be expectedTag. mode 1 skips the
 * element, any other mode enters it. Returns 0 (record and cursor written), -1 (no data) or -2
 * (another tag; record and cursor untouched). Bytes at or past dataLen read as zero. */
TREL_API int32_t parseBERTLV(uint8_t mode, const uint8_t* data, uint32_t* curIndex,
                             uint32_t dataLen, uint32_t expectedTag, BERTLVParseResult* result);
/* BERTLV_DATA_BORDER_CHECK logs when curIndex >= dataLen. */
TREL_API void BERTLV_DATA_BORDER_CHECK(uint32_t curIndex, uint32_t dataLen);
/* BERTLV_DATA_ENOUGH_CHECK logs when length + curIndex > dataLen. */
TREL_API void BERTLV_DATA_ENOUGH_CHECK(uint32_t dataLen, uint32_t length, uint32_t curIndex);

/* ---- Package metadata parser --------------------------------------------------------------- */

/* parseMetadataFromBin parses an LCCM v3.1 body (version 31) into *meta and copies the signature
 * value into signature; *signatureLen is the buffer's size in and the signature's length out.
 * Returns 0 or -1. Bytes at or past dataLen read as zero. */
TREL_API int32_t parseMetadataFromBin(uint32_t version, const uint8_t* data, uint32_t dataLen,
                                      CCMMetaStruct* meta, uint32_t* signatureLen,
                                      uint8_t* signature);
TREL_API void initCCMMetaStruct(uint32_t version, CCMMetaStruct* meta);
TREL_API void releaseCCMMetaStruct(uint32_t version, CCMMetaStruct* meta);
TREL_API void printParseResult(uint32_t version, CCMMetaStruct* meta);

/* ---- Request processing core --------------------------------------------------------------- */

/* _handleCCM processes the body of a script package in place: on 0 the body starts with the
 * scripts and *length holds their length. Other results: -25, -101, -116, -117, -118, -119. */
TREL_API int32_t _handleCCM(uint32_t version, uint8_t* body, int32_t* length);
/* handleCCMDataPart1 runs the processing step from a filled request to a prepared response. */
TREL_API void handleCCMDataPart1(const CCMRequest* request, uint32_t requestSize,
                                 CCMResponse* response);

/* ---- Device access control ----------------------------------------------------------------- */

/* enforceDeviceAccessControl returns 0 when the CPLC record is on the element's list, -119 when it
 * is not (or there is no record), -101 for a malformed list. */
TREL_API int32_t enforceDeviceAccessControl(const uint8_t* element, uint32_t length);

/* ---- Command list rendering ---------------------------------------------------------------- */

/* nextApduOffset decodes the command element at offset, copies its value into value and stores its
 * length; returns the element size minus 2, or -1. The caller vouches for every byte read. */
TREL_API int32_t nextApduOffset(const uint8_t* stream, int32_t offset, int32_t streamLength,
                                uint8_t* value, int32_t* valueLength);
/* bytes2charArray writes 2 * length upper-case hex digits and a NUL into out. */
TREL_API void bytes2charArray(const uint8_t* bytes, int32_t length, char* out);

/* ---- Protected file access ----------------------------------------------------------------- */

/* readFile reads a whole file of at most maximum bytes into buffer; see docs/storage.md for
 * the result convention (-5 absent, 0 empty or unopenable, a count, or the refused size). */
TREL_API int32_t readFile(uint8_t* buffer, const char* path, int32_t maximum);
/* writeFile replaces the file at path with count bytes of buffer; returns count or -1. */
TREL_API int32_t writeFile(const char* path, const uint8_t* buffer, uint32_t count);

/* ---- Byte, hex and digest helpers ---------------------------------------------------------- */

TREL_API int64_t char2uint8(const char* source, uint8_t* destination);
TREL_API int32_t uint82char(const uint8_t* source, char* destination, size_t length);
TREL_API int32_t calculateValue(const uint8_t* data, size_t length, uint8_t* digest);
TREL_API int32_t compareHex(const uint8_t* first, const uint8_t* second);
TREL_API void hex_print_tag(void);
TREL_API void printHash(void);

/* ---- The CPLC record ----------------------------------------------------------------------- */

/* The device's CPLC as last given to handleCCM (42 bytes), and the length given with it. Starts as
 * null and 0. A C caller may set both; the library frees only storage that it allocated. The CPLC
 * that access control compares is the first nativeCPLCLen bytes (at most 42) followed by zeros:
 * nothing past nativeCPLCLen is read, and a length below 1 counts as no CPLC. */
TREL_API extern uint8_t* nativeCPLC;
TREL_API extern int32_t nativeCPLCLen;

/* ---- Constants ----------------------------------------------------------------------------- */

TREL_API extern const int32_t RESULT_OK;               /* 0 */
TREL_API extern const int32_t RESULT_NOK;              /* -1 */
TREL_API extern const int32_t UID_LENGTH;              /* 84 */
TREL_API extern const int32_t WORLD_PR_LENGTH;         /* strlen(WORLD_PR) */
TREL_API extern const int32_t WORLD_QA_LENGTH;         /* strlen(WORLD_QA) */
TREL_API extern const int32_t ASIA_PR_LENGTH;          /* strlen(ASIA_PR) */
TREL_API extern const int32_t ASIA_QA_LENGTH;          /* strlen(ASIA_QA) */
TREL_API extern const int32_t NO_SUCH_FILE_ERROR;      /* -5 */
TREL_API extern const int32_t NULL_OR_TOO_LONG_LENGTH; /* -6 */
TREL_API extern const int32_t LCCM_TYPE;               /* 1 */
TREL_API extern const int32_t SUPPORT_TYPE;            /* 2 */
TREL_API extern const int32_t BEAN_TYPE;               /* 3 */
TREL_API extern const int32_t TYPE_ERROR;              /* -3 */
TREL_API extern const int32_t LCCM_V2_BEAN;            /* 2 */
TREL_API extern const int32_t LCCM_V1_BEAN;            /* 1 */
TREL_API extern const int32_t LCCM_V0_BEAN;            /* 0 */
TREL_API extern const int32_t ESE_SUPPORT_BEAN;        /* 1 */
TREL_API extern const int32_t ESE_NOT_SUPPORT_BEAN;    /* -1 */
TREL_API extern const int32_t DEBUG_BEAN;              /* -1 */
TREL_API extern const int32_t NOT_DEBUG_BEAN;          /* 1 */
TREL_API extern const int32_t BEAN_CHECK_ERROR;        /* -2 */

/* Paths of the three protected files and the endpoint URLs: modifiable pointers, read at every
 * use, so a host or test may point them elsewhere. */
TREL_API extern char* TREL_PATH;   /* "/efs/vap_efs/trel_url" */
TREL_API extern char* UID_PATH;    /* "/efs/vap_efs/trel_cplc" */
TREL_API extern char* DAX_PATH;    /* "/efs/vap_efs/dax_data" */
TREL_API extern char* ASIA_REGION; /* "CN" */
TREL_API extern char* WORLD_PR;
TREL_API extern char* WORLD_QA;
TREL_API extern char* ASIA_PR;
TREL_API extern char* ASIA_QA;

#ifdef __cplusplus
}
#endif

#endif /* TRELAGENT_H_ */
