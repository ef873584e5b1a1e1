package com.trel.android.agent;

import static com.trel.android.agent.HandleCcmTest.concat;
import static com.trel.android.agent.HandleCcmTest.sequence;
import static com.trel.android.agent.HandleCcmTest.tlv;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.trel.android.agent.testing.HostPlatform;
import com.trel.android.agent.testing.HostPlatform.LogLine;
import java.io.ByteArrayOutputStream;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.atomic.AtomicReference;
import java.util.regex.Pattern;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * handleCCM under load from a real JVM (run with -Xcheck:jni): thousands of seeded random and
 * mutated packages, with and without CPLCs, and a call on a Java thread with a small stack.
 *
 * <p>Every call must leave both Java arrays as they were and no exception pending (one would be
 * thrown here), end its log with "JNI, LCCM end: %d" whose code is 0 exactly when a list is
 * returned, and return null or 1000 entries of upper-case hex. The CPLC record after each call is
 * checked against a model of its rules; well-formed packages must give exactly their commands.
 *
 * <p>Reproducible: the seed is fixed (override with -Dtrel.soak.seed=N, and the number of calls
 * with -Dtrel.soak.calls=N); every failure names the call and the seed.
 */
class HandleCcmSoakTest {
  private static final long SEED = Long.getLong("trel.soak.seed", 0x7E1A_5EEDL);
  private static final int CALLS = Integer.getInteger("trel.soak.calls", 40000);
  private static final Pattern COMMAND_TEXT = Pattern.compile("([0-9A-F]{2}){0,505}");
  private static final byte[] DEVICE = sequence(42, 0xC0);
  private static final HexFormat HEX = HexFormat.of().withUpperCase();

  @BeforeEach
  void freshState() {
    HostPlatform.resetCplcRecord();
    HostPlatform.clearLog();
  }

  // ---- A package that is well formed, and what it must give ------------------------------------

  /** A package the generator built, with the commands it holds and whether it lists CPLCs. */
  record Generated(byte[] bytes, List<byte[]> commands, List<byte[]> listed) {}

  /** A command element: tag 01, the length in a random BER form, the value. */
  static byte[] command(Random random, byte[] value) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    out.write(0x01);
    int n = value.length;
    int form = n < 0x80 ? random.nextInt(4) : n <= 0xFF ? 1 + random.nextInt(3) : 2 + random.nextInt(2);
    switch (form) {
      case 0 -> out.write(n);
      case 1 -> {
        out.write(0x81);
        out.write(n);
      }
      case 2 -> {
        out.write(0x82);
        out.write(n >> 8);
        out.write(n & 0xFF);
      }
      default -> {
        out.write(0x83);
        out.write(0);
        out.write(n >> 8);
        out.write(n & 0xFF);
      }
    }
    out.writeBytes(value);
    return out.toByteArray();
  }

  static byte[] randomBytes(Random random, int size) {
    byte[] bytes = new byte[size];
    random.nextBytes(bytes);
    return bytes;
  }

  static Generated wellFormed(Random random) {
    int count = random.nextInt(50) == 0 ? 1000 : random.nextInt(40);
    List<byte[]> commands = new ArrayList<>();
    ByteArrayOutputStream scripts = new ByteArrayOutputStream();
    for (int i = 0; i < count; i++) {
      int length = count == 1000 ? random.nextInt(8)
          : random.nextInt(10) == 0 ? random.nextInt(506) : random.nextInt(40);
      byte[] value = randomBytes(random, length);
      commands.add(value);
      scripts.writeBytes(command(random, value));
    }
    byte[] inner = concat(
        tlv(0x3F31, randomBytes(random, 1 + random.nextInt(4))), tlv(0x3F36, scripts.toByteArray()));
    List<byte[]> listed = null;
    if (random.nextBoolean()) {
      listed = new ArrayList<>();
      int entries = 1 + random.nextInt(4);
      for (int i = 0; i < entries; i++) {
        listed.add(random.nextInt(3) == 0 ? DEVICE : randomBytes(random, 42));
      }
      ByteArrayOutputStream access = new ByteArrayOutputStream();
      access.writeBytes(new byte[] {0x00, 0x00, (byte) listed.size()});
      for (byte[] cplc : listed) {
        access.writeBytes(new byte[] {0x00, 0x00, 0x00, 0x2A});
        access.writeBytes(cplc);
      }
      inner = concat(inner, tlv(0x3F40, access.toByteArray()));
    }
    if (random.nextBoolean()) {
      inner = concat(inner, tlv(0x3F51, new byte[] {(byte) (1 + random.nextInt(15))}));
    }
    byte[] body =
        concat(tlv(0x37, tlv(0x3F50, inner)), tlv(0x38, randomBytes(random, 1 + random.nextInt(64))));
    return new Generated(concat(new byte[] {0x1F}, body), commands, listed);
  }

  /** A mutation of a package: flipped or replaced bytes, a cut, or added bytes. */
  static byte[] mutate(Random random, byte[] bytes) {
    byte[] out = bytes.clone();
    int mutations = 1 + random.nextInt(4);
    for (int m = 0; m < mutations && out.length > 0; m++) {
      switch (random.nextInt(5)) {
        case 0 -> out[random.nextInt(out.length)] ^= (byte) (1 << random.nextInt(8));
        case 1 -> out[random.nextInt(out.length)] = (byte) random.nextInt(256);
        case 2 -> out = Arrays.copyOf(out, random.nextInt(out.length + 1));
        case 3 -> out = concat(out, randomBytes(random, random.nextInt(16)));
        default -> {
          // A length byte near the start set to a long form, so the reader meets large lengths.
          int at = random.nextInt(Math.min(out.length, 12));
          out[at] = (byte) (0x80 | random.nextInt(5));
        }
      }
    }
    return out;
  }

  // ---- The CPLC record as its rules say it must be -----------------------------------------------

  /** The record's 42 stored bytes (null: no record) and its length. */
  static final class RecordModel {
    byte[] stored;
    int length;

    /** A call that reaches the capture step stores a CPLC array of at least 42 bytes. */
    void afterCall(byte[] pkg, int packageLength, byte[] cplc, int cplcLength) {
      boolean reachesCapture = packageLength >= 1 && packageLength <= 92160 && pkg != null
          && pkg.length >= packageLength;
      if (reachesCapture && cplcLength >= 1 && cplc != null && cplc.length >= 42) {
        stored = Arrays.copyOf(cplc, 42);
        length = cplcLength;
      }
    }

    /** The 42 bytes access control compares: the first min(length, 42), then zeros. */
    byte[] compared() {
      if (stored == null || length < 1) return null;
      byte[] compared = new byte[42];
      System.arraycopy(stored, 0, compared, 0, Math.min(length, 42));
      return compared;
    }
  }

  // ---- The soak -------------------------------------------------------------------------------

  /** A CPLC argument: an array (or null) and a cplcLength. */
  record Cplc(byte[] array, int length) {}

  static Cplc randomCplc(Random random) {
    return switch (random.nextInt(8)) {
      case 0, 1, 2 -> new Cplc(null, 0);
      case 3 -> new Cplc(DEVICE, 42);
      case 4 -> new Cplc(concat(DEVICE, randomBytes(random, 8)), 50);
      case 5 -> new Cplc(null, 42);
      case 6 -> new Cplc(randomBytes(random, random.nextInt(60)), random.nextInt(5) - 1);
      default -> {
        byte[] array = randomBytes(random, random.nextInt(60));
        yield new Cplc(array, array.length);
      }
    };
  }

  /** How many calls ended with each code. */
  private static final Map<Integer, Integer> END_CODES = new TreeMap<>();

  /** One call, with every property checked; answers the list. */
  static String[] call(String where, byte[] pkg, int packageLength, Cplc cplc, RecordModel model) {
    byte[] pkgBefore = pkg == null ? null : pkg.clone();
    byte[] cplcBefore = cplc.array() == null ? null : cplc.array().clone();
    HostPlatform.clearLog();
    String[] list = JniUtils.handleCCM(pkg, packageLength, cplc.array(), cplc.length());
    assertArrayEquals(pkgBefore, pkg, where + ": the package array was changed");
    assertArrayEquals(cplcBefore, cplc.array(), where + ": the CPLC array was changed");

    List<LogLine> log = HostPlatform.log();
    assertEquals(LogLine.info("JNI, LCCM start"), log.get(0), where);
    LogLine last = log.get(log.size() - 1);
    assertTrue(last.text().startsWith("JNI, LCCM end: "), where + ": " + last);
    int endCode = Integer.parseInt(last.text().substring("JNI, LCCM end: ".length()));
    END_CODES.merge(endCode, 1, Integer::sum);
    assertEquals(endCode == 0, list != null, where + ": end code " + endCode);
    if (list != null) {
      assertEquals(1000, list.length, where);
      for (int i = 0; i < list.length; i++) {
        assertNotNull(list[i], where + ": entry " + i);
        assertTrue(COMMAND_TEXT.matcher(list[i]).matches(), where + ": entry " + i);
      }
    }

    model.afterCall(pkg, packageLength, cplc.array(), cplc.length());
    assertArrayEquals(model.stored, HostPlatform.cplcRecord(), where + ": the CPLC record");
    if (model.stored != null) {
      assertEquals(model.length, HostPlatform.cplcRecordLength(), where + ": its length");
    }
    return list;
  }

  /** What a well-formed package must give with the record as it stands. */
  static void checkWellFormed(String where, Generated generated, String[] list, RecordModel model) {
    byte[] compared = model.compared();
    boolean allowed = generated.listed() == null
        || (compared != null && generated.listed().stream().anyMatch(c -> Arrays.equals(c, compared)));
    if (!allowed) {
      assertNull(list, where + ": a device not on the list");
      return;
    }
    assertNotNull(list, where + ": a well-formed package for this device");
    for (int i = 0; i < 1000; i++) {
      String expected = i < generated.commands().size() ? HEX.formatHex(generated.commands().get(i)) : "";
      assertEquals(expected, list[i], where + ": entry " + i);
    }
  }

  @Test
  void thousandsOfRandomAndMutatedPackagesKeepEveryProperty() {
    Random random = new Random(SEED);
    RecordModel model = new RecordModel();
    int lists = 0;
    for (int i = 0; i < CALLS; i++) {
      String where = "call " + i + " of seed " + SEED;
      Cplc cplc = randomCplc(random);
      switch (i % 4) {
        case 0 -> {
          Generated generated = wellFormed(random);
          // The record this call leaves (its capture comes first) is what its access control sees.
          String[] list = call(where, generated.bytes(), generated.bytes().length, cplc, model);
          checkWellFormed(where, generated, list, model);
          if (list != null) lists++;
        }
        case 1, 2 -> {
          byte[] pkg = mutate(random, wellFormed(random).bytes());
          if (call(where, pkg, pkg.length, cplc, model) != null) lists++;
        }
        default -> {
          // Random bytes, and lengths that do not match the array.
          byte[] pkg = random.nextInt(10) == 0 ? null
              : concat(new byte[] {0x1F}, randomBytes(random, random.nextInt(200)));
          int size = pkg == null ? 20 : pkg.length;
          int packageLength = switch (random.nextInt(6)) {
            case 0 -> size + 1;
            case 1 -> Math.max(0, size - 1);
            case 2 -> random.nextInt(3) - 1;
            case 3 -> 92161;
            default -> size;
          };
          call(where, pkg, packageLength, cplc, model);
        }
      }
    }
    System.out.println("handleCCM soak: " + CALLS + " calls, seed " + SEED + ", end codes " + END_CODES);
    // The generator must reach the interesting outcomes, not only refusals.
    assertTrue(lists > CALLS / 8, "only " + lists + " of " + CALLS + " calls gave a list");
    for (int code : new int[] {0, -1, -25, -101, -117, -119}) {
      assertTrue(END_CODES.containsKey(code), "no call ended with " + code + ": " + END_CODES);
    }
  }

  // ---- A small stack --------------------------------------------------------------------------

  @Test
  void handleCcmRunsOnAJavaThreadWithA512KiBStack() throws InterruptedException {
    // The heaviest call: 255 access entries matching in the last, a scenario, 1000 commands.
    List<byte[]> others = new ArrayList<>();
    for (int i = 0; i < 254; i++) others.add(sequence(42, 0x10));
    others.add(DEVICE);
    ByteArrayOutputStream access = new ByteArrayOutputStream();
    access.writeBytes(new byte[] {0x00, 0x00, (byte) 255});
    for (byte[] cplc : others) {
      access.writeBytes(new byte[] {0x00, 0x00, 0x00, 0x2A});
      access.writeBytes(cplc);
    }
    Random random = new Random(SEED);
    ByteArrayOutputStream scripts = new ByteArrayOutputStream();
    List<byte[]> values = new ArrayList<>();
    for (int i = 0; i < 1000; i++) {
      byte[] value = randomBytes(random, i == 0 ? 505 : i % 70);
      values.add(value);
      scripts.writeBytes(command(random, value));
    }
    byte[] inner = concat(tlv(0x3F31, new byte[] {0x01}), tlv(0x3F36, scripts.toByteArray()),
        tlv(0x3F40, access.toByteArray()), tlv(0x3F51, new byte[] {0x0F}));
    byte[] pkg = concat(new byte[] {0x1F}, tlv(0x37, tlv(0x3F50, inner)), tlv(0x38, new byte[64]));
    byte[] longest = new byte[92160];

    AtomicReference<Throwable> failure = new AtomicReference<>();
    AtomicReference<String[]> result = new AtomicReference<>();
    Thread small = new Thread(null, () -> {
      try {
        result.set(JniUtils.handleCCM(pkg, pkg.length, DEVICE, 42));
        assertNull(JniUtils.handleCCM(longest, longest.length, DEVICE, 42));
      } catch (Throwable t) {
        failure.set(t);
      }
    }, "handleCCM on 512 KiB", 512 * 1024);
    small.start();
    small.join();
    if (failure.get() != null) fail("on the small stack", failure.get());
    String[] list = result.get();
    assertNotNull(list);
    for (int i = 0; i < 1000; i++) assertEquals(HEX.formatHex(values.get(i)), list[i], "entry " + i);
  }
}
