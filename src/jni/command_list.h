// The template handleCCM clones every command list from: a String[1000] of "", made once as a
// global reference on first use and kept (handle_ccm_jni.cc).
#ifndef TREL_SRC_JNI_COMMAND_LIST_H_
#define TREL_SRC_JNI_COMMAND_LIST_H_

namespace trel {

// forgetCommandListTemplateForTesting is for tests only, hidden like every name without TREL_API:
// the next handleCCM makes the template again. The reference held so far is dropped without a
// JNI call (a test's fake environment that made it may be gone), so a real VM keeps it.
void forgetCommandListTemplateForTesting();

}  // namespace trel

#endif  // TREL_SRC_JNI_COMMAND_LIST_H_
