package com.trel.android.agent;

/**
 * The agent's native methods, implemented by libtrelagent.so. No method throws: failures come back
 * as negative codes, null or "".
 */
public final class JniUtils {
  static {
    System.loadLibrary("trelagent");
  }

  private JniUtils() {}

  /** The script package's commands as upper-case hex texts: String[1000], unused entries "", or null. */
  public static native String[] handleCCM(
      byte[] packageBytes, int packageLength, byte[] cplc, int cplcLength);

  /** The issuing server's URL to use now. */
  public static native String jniGetURL();

  /** Stores the endpoint built from host and port: 0, -1 (file error) or -6 (bad argument). */
  public static native int jniSaveURL(String host, String port);

  /** The endpoint file's bytes as stored, or null. */
  public static native byte[] jniGetUData();

  /** Stores the CPLC as 84 hex characters: 0, -1 or -6. */
  public static native int jniSaveCPLC(String cplcText);

  /** The stored CPLC text, or "". */
  public static native String jniGetCPLC();

  /** The 42-byte device data, or null. */
  public static native byte[] jniGetDaxData();

  /** SHA-256 over the XOR of the two strings, each repeated to at least 51 bytes; or null. */
  public static native byte[] jniGenSessionKey(String first, String second);

  /** Capability query: type 1 (LCCM version), 2 (eSE support), 3 (debug state); -3 otherwise. */
  public static native int jniCheckBean(int type);

  /** Accepts a message from the Java side; writes nothing. */
  public static native void jniAgentLog(int level, String message);
}
