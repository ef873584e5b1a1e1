/*
 * trelagent_jni.h: the native methods of com.trel.android.agent.JniUtils, under their JNI names.
 *
 * The virtual machine binds them by name; the receiver (second parameter) is never read, so the
 * Java side may declare them static or not. No method throws or leaves a Java exception pending.
 */
#ifndef TRELAGENT_JNI_H_
#define TRELAGENT_JNI_H_

#include <jni.h>

#include "trelagent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The script package as its command list: String[1000], or null. */
TREL_API jobjectArray Java_com_trel_android_agent_JniUtils_handleCCM(JNIEnv* env, jclass receiver,
                                                                     jbyteArray package,
                                                                     jint packageLength,
                                                                     jbyteArray cplc,
                                                                     jint cplcLength);
TREL_API jstring Java_com_trel_android_agent_JniUtils_jniGetURL(JNIEnv* env, jclass receiver);
TREL_API jint Java_com_trel_android_agent_JniUtils_jniSaveURL(JNIEnv* env, jclass receiver,
                                                              jstring host, jstring port);
TREL_API jbyteArray Java_com_trel_android_agent_JniUtils_jniGetUData(JNIEnv* env, jclass receiver);
TREL_API jint Java_com_trel_android_agent_JniUtils_jniSaveCPLC(JNIEnv* env, jclass receiver,
                                                               jstring cplcText);
TREL_API jstring Java_com_trel_android_agent_JniUtils_jniGetCPLC(JNIEnv* env, jclass receiver);
TREL_API jbyteArray Java_com_trel_android_agent_JniUtils_jniGetDaxData(JNIEnv* env,
                                                                       jclass receiver);
TREL_API jbyteArray Java_com_trel_android_agent_JniUtils_jniGenSessionKey(JNIEnv* env,
                                                                          jclass receiver,
                                                                          jstring first,
                                                                          jstring second);
TREL_API jint Java_com_trel_android_agent_JniUtils_jniCheckBean(JNIEnv* env, jclass receiver,
                                                                jint type);
TREL_API void Java_com_trel_android_agent_JniUtils_jniAgentLog(JNIEnv* env, jclass receiver,
                                                               jint level, jstring message);

#ifdef __cplusplus
}
#endif

#endif /* TRELAGENT_JNI_H_ */
