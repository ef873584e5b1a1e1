package com.trel.android.agent.bench;

import com.trel.android.agent.JniUtils;
import java.util.Arrays;

/**
 * handleCCM from Java against its JNI floor and against a decoder in plain Java, in one JVM and
 * one run. Every timed call passes the device's CPLC, as the application does. For each input: a
 * check that all give the expected list, a warm-up, then timed rounds, each a batch of calls of
 * every contender, in an order that turns by one each round. Prints the median time per call of
 * each, the ratio of handleCCM's median to the floor's, the spread of the per-round ratios, the
 * ratio to the Java decoder, the floor made with NewString from UTF-16 against the floor's
 * NewStringUTF, and the heap allocations of one call without and with a CPLC.
 *
 * <p>Arguments: [rounds] [warm-up milliseconds] [batch milliseconds] [input], default 21 2000 20
 * and every input.
 */
public final class HandleCcmBench {
  private HandleCcmBench() {}

  private static final int HANDLE_CCM = 0;
  private static final int FLOOR = 1;
  private static final int JAVA = 2;
  private static final int FLOOR_UTF16 = 3;
  private static final int CONTENDERS = 4;

  private static long sink;

  private static long time(int contender, byte[] packageBytes, byte[] cplc, int calls) {
    final long start = System.nanoTime();
    switch (contender) {
      case HANDLE_CCM:
        for (int i = 0; i < calls; ++i) {
          sink += JniUtils.handleCCM(packageBytes, packageBytes.length, cplc, cplc.length).length;
        }
        break;
      case FLOOR:
        for (int i = 0; i < calls; ++i) sink += BenchSupport.floor().length;
        break;
      case JAVA:
        for (int i = 0; i < calls; ++i) {
          sink += JavaDecoder.decode(packageBytes, packageBytes.length, cplc, cplc.length).length;
        }
        break;
      default:
        for (int i = 0; i < calls; ++i) sink += BenchSupport.floorUtf16().length;
        break;
    }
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
        "%-10s %12s %10s %7s %14s %9s %7s %9s %7s %7s %7s%n",
        "input", "handleCCM ns", "floor ns", "ratio", "round ratios", "Java ns", "/Java",
        "UTF-16 ns", "/floor", "allocs", "+CPLC");
    boolean allRight = true;
    for (int which = 0; which < BenchSupport.NAMES.length; ++which) {
      if (only != null && !only.equals(BenchSupport.NAMES[which])) continue;
      final byte[] packageBytes = BenchSupport.input(which);
      if (!BenchSupport.prepareFloor(which)) throw new IllegalStateException("no floor");
      final String[] expected = expectedList(which);
      if (!Arrays.equals(JniUtils.handleCCM(packageBytes, packageBytes.length, cplc, cplc.length),
              expected)
          || !Arrays.equals(BenchSupport.floor(), expected)
          || !Arrays.equals(BenchSupport.floorUtf16(), expected)
          || !Arrays.equals(
              JavaDecoder.decode(packageBytes, packageBytes.length, cplc, cplc.length),
              expected)) {
        System.out.printf("%-10s wrong result%n", BenchSupport.NAMES[which]);
        allRight = false;
        continue;
      }

      // Warm-up, and a batch size that takes about batchMillis for handleCCM.
      int calls = 100;
      final long warmupEnd = System.nanoTime() + warmupMillis * 1_000_000;
      while (System.nanoTime() < warmupEnd) {
        final long elapsed = time(HANDLE_CCM, packageBytes, cplc, calls);
        for (int c = FLOOR; c < CONTENDERS; ++c) time(c, packageBytes, cplc, calls);
        if (elapsed < batchMillis * 1_000_000 / 2) calls *= 2;
      }

      final double[][] times = new double[CONTENDERS][rounds];
      final double[] ratios = new double[rounds];
      for (int round = 0; round < rounds; ++round) {
        // Turn the order, so that none always runs on a freshly collected heap.
        for (int k = 0; k < CONTENDERS; ++k) {
          final int c = (round + k) % CONTENDERS;
          times[c][round] = (double) time(c, packageBytes, cplc, calls) / calls;
        }
        ratios[round] = times[HANDLE_CCM][round] / times[FLOOR][round];
      }
      final double[] sortedRatios = ratios.clone();
      Arrays.sort(sortedRatios);
      final long allocations =
          BenchSupport.countAllocations(packageBytes, packageBytes.length, null, 0);
      final long allocationsWithCplc =
          BenchSupport.countAllocations(packageBytes, packageBytes.length, cplc, cplc.length);
      final double handle = median(times[HANDLE_CCM]);
      final double floor = median(times[FLOOR]);
      final double java = median(times[JAVA]);
      final double utf16 = median(times[FLOOR_UTF16]);
      System.out.printf(
          "%-10s %12.0f %10.0f %7.2f %6.2f..%-6.2f %9.0f %7.2f %9.0f %7.2f %7d %7d%n",
          BenchSupport.NAMES[which],
          handle,
          floor,
          handle / floor,
          sortedRatios[0],
          sortedRatios[sortedRatios.length - 1],
          java,
          handle / java,
          utf16,
          utf16 / floor,
          allocations,
          allocationsWithCplc);
    }
    System.out.println("(sink " + (sink & 1) + ")");
    if (!allRight) System.exit(1);
  }
}
