// The parts handleCCM makes every command list of: the class java/lang/String and the "" each
// entry starts with, made once as global references on first use and kept (handle_ccm_jni.cc).
#ifndef TREL_SRC_JNI_COMMAND_LIST_H_
#define TREL_SRC_JNI_COMMAND_LIST_H_

namespace trel {

// forgetCommandListPartsForTesting is for tests only, hidden like every name without TREL_API:
// the next handleCCM makes the parts again. The references held so far are dropped without a JNI
// call (a test's fake environment that made them may be gone), so a real VM keeps them.
void forgetCommandListPartsForTesting();

}  // namespace trel

#endif  // TREL_SRC_JNI_COMMAND_LIST_H_
