package com.trel.android.agent.bench;

import com.trel.android.agent.JniUtils;
import java.util.Arrays;

/**
 * handleCCM from Java against its JNI floor, in one JVM and one run. For each input: a check that
 * both give the expected list, a warm-up, then timed rounds that alternate a batch of handleCCM
 * calls and a batch of floor calls. Prints the median time per call of each, the ratio of the
 * medians, the spread of the per-round ratios and the heap allocations of one call.
 *
 * <p>Arguments: [rounds] [warm-up milliseconds] [batch milliseconds] [input], default 21 2000 20
 * and every input.
 */
public final class HandleCcmBench {
  private HandleCcmBench() {}

  private static long sink;

  private static String[] handleCcm(byte[] packageBytes) {
    return JniUtils.handleCCM(packageBytes, packageBytes.length, null, 0);
  }

  private static long timeHandleCcm(byte[] packageBytes, int calls) {
    final long start = System.nanoTime();
    for (int i = 0; i < calls; ++i) sink += handleCcm(packageBytes).length;
    return System.nanoTime() - start;
  }

  private static long timeFloor(int calls) {
    final long start = System.nanoTime();
    for (int i = 0; i < calls; ++i) sink += BenchSupport.floor().length;
    return System.nanoTime() - start;
  }

  private static double median(double[] values) {
    final double[] sorted = values.clone();
    Arrays.sort(sorted);
    return sorted[sorted.length / 2];
  }

  private static String[] expectedList(int which) {
    final String[] list = new String[1000];
    Arrays.fill(list, "");
    final String[] texts = BenchSupport.expected(which);
    System.arraycopy(texts, 0, list, 0, texts.length);
    return list;
  }

  public static void main(String[] args) {
    final int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 21;
    final long warmupMillis = args.length > 1 ? Long.parseLong(args[1]) : 2000;
    final long batchMillis = args.length > 2 ? Long.parseLong(args[2]) : 20;
    final String only = args.length > 3 ? args[3] : null;
    final byte[] cplc = BenchSupport.cplc();

    System.out.printf(
        "%-10s %12s %12s %8s %16s %8s %14s%n",
        "input", "handleCCM ns", "floor ns", "ratio", "round ratios", "allocs", "allocs+CPLC");
    boolean allRight = true;
    for (int which = 0; which < BenchSupport.NAMES.length; ++which) {
      if (only != null && !only.equals(BenchSupport.NAMES[which])) continue;
      final byte[] packageBytes = BenchSupport.input(which);
      if (!BenchSupport.prepareFloor(which)) throw new IllegalStateException("no floor");
      // The first call stores the CPLC; later calls pass none, as the application does.
      final String[] first = JniUtils.handleCCM(packageBytes, packageBytes.length, cplc, cplc.length);
      final String[] expected = expectedList(which);
      if (!Arrays.equals(first, expected)
          || !Arrays.equals(handleCcm(packageBytes), expected)
          || !Arrays.equals(BenchSupport.floor(), expected)) {
        System.out.printf("%-10s wrong result%n", BenchSupport.NAMES[which]);
        allRight = false;
        continue;
      }

      // Warm-up, and a batch size that takes about batchMillis for handleCCM.
      int calls = 100;
      final long warmupEnd = System.nanoTime() + warmupMillis * 1_000_000;
      while (System.nanoTime() < warmupEnd) {
        final long elapsed = timeHandleCcm(packageBytes, calls);
        timeFloor(calls);
        if (elapsed < batchMillis * 1_000_000 / 2) calls *= 2;
      }

      final double[] handleTimes = new double[rounds];
      final double[] floorTimes = new double[rounds];
      final double[] ratios = new double[rounds];
      for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so neither always runs on a freshly collected heap.
        if (round % 2 == 0) {
          handleTimes[round] = (double) timeHandleCcm(packageBytes, calls) / calls;
          floorTimes[round] = (double) timeFloor(calls) / calls;
        } else {
          floorTimes[round] = (double) timeFloor(calls) / calls;
          handleTimes[round] = (double) timeHandleCcm(packageBytes, calls) / calls;
        }
        ratios[round] = handleTimes[round] / floorTimes[round];
      }
      final double[] sortedRatios = ratios.clone();
      Arrays.sort(sortedRatios);
      final long allocations =
          BenchSupport.countAllocations(packageBytes, packageBytes.length, null, 0);
      final long allocationsWithCplc =
          BenchSupport.countAllocations(packageBytes, packageBytes.length, cplc, cplc.length);
      final double handleMedian = median(handleTimes);
      final double floorMedian = median(floorTimes);
      System.out.printf(
          "%-10s %12.0f %12.0f %8.2f %7.2f..%-7.2f %8d %14d%n",
          BenchSupport.NAMES[which],
          handleMedian,
          floorMedian,
          handleMedian / floorMedian,
          sortedRatios[0],
          sortedRatios[sortedRatios.length - 1],
          allocations,
          allocationsWithCplc);
    }
    System.out.println("(sink " + (sink & 1) + ")");
    if (!allRight) System.exit(1);
  }
}
