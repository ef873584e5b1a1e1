package com.trel.android.agent.bench;

/**
 * The native side of the JVM benchmark (libtrelagent_benchsupport.so, never shipped): the
 * benchmark's inputs, the JNI floor of handleCCM, and a heap allocation count of one call.
 */
final class BenchSupport {
  static {
    System.loadLibrary("trelagent_benchsupport");
  }

  private BenchSupport() {}

  static final int TYPICAL = 0;
  static final int LARGEST = 1;
  static final int SMALL_COMMANDS = 2;
  static final String[] NAMES = {"typical", "largest", "1000small"};

  /** The package of input `which`: version byte and body. */
  static native byte[] input(int which);

  /** The device's CPLC, allowed by every input's access list. */
  static native byte[] cplc();

  /** The command texts of input `which`, written by a formatted print. */
  static native String[] expected(int which);

  /** Renders the command texts of input `which` in advance for floor(); false if it cannot. */
  static native boolean prepareFloor(int which);

  /** The JNI floor: a clone of a kept String[1000] of "", then the prepared texts (NewStringUTF). */
  static native String[] floor();

  /** The floor with each text made by NewString from UTF-16 characters. */
  static native String[] floorUtf16();

  /** Heap allocations of one handleCCM call on this thread; -1 without the counting platform. */
  static native long countAllocations(
      byte[] packageBytes, int packageLength, byte[] cplc, int cplcLength);
}
