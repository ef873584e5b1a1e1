package com.trel.android.agent.testing;

import java.util.ArrayList;
import java.util.List;

/**
 * Test-only access to the host platform layer under libtrelagent.so: where the library's files
 * live, the system properties it reads, the log lines it wrote, and its CPLC record. Backed by
 * libtrelagent_testsupport.so, which is never shipped.
 */
public final class HostPlatform {
  static {
    System.loadLibrary("trelagent_testsupport");
  }

  private HostPlatform() {}

  /** One line of the Android log as the library wrote it. */
  public record LogLine(int priority, String tag, String text) {
    public static LogLine info(String text) {
      return new LogLine(4, "TRELAgent_JNI", text);
    }

    public static LogLine error(String text) {
      return new LogLine(6, "TRELAgent_JNI", text);
    }
  }

  /** Points the library's endpoint, CPLC and device data paths at the given files. */
  public static native void setPaths(String trelPath, String uidPath, String daxPath);

  /** Sets a system property for the library; a null value removes it. */
  public static native void setProperty(String name, String value);

  public static native void clearProperties();

  public static native void clearLog();

  /** The lines logged since the last clearLog(), oldest first. */
  public static List<LogLine> log() {
    List<LogLine> lines = new ArrayList<>();
    int count = logCount();
    for (int i = 0; i < count; i++) {
      lines.add(new LogLine(logPriority(i), logTag(i), logText(i)));
    }
    return lines;
  }

  /** Empties the CPLC record (null and 0), as when the library was just loaded. */
  public static native void resetCplcRecord();

  /** The record's first 42 bytes, or null when it holds no storage. */
  public static native byte[] cplcRecord();

  /** The length given with the record's CPLC. */
  public static native int cplcRecordLength();

  /**
   * Mounts a 64 KiB tmpfs on the directory, seen only by the calling thread, which moves into a
   * mount namespace of its own. Answers null, or why it could not (not root, no namespaces here).
   */
  public static native String mountSmallFileSystem(String directory);

  /** Unmounts what mountSmallFileSystem mounted on the directory. */
  public static native void unmount(String directory);

  private static native int logCount();

  private static native int logPriority(int index);

  private static native String logTag(int index);

  private static native String logText(int index);
}
