package com.trel.android.agent;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.trel.android.agent.testing.HostPlatform;
import com.trel.android.agent.testing.HostPlatform.LogLine;
import java.io.ByteArrayOutputStream;
import java.util.Arrays;
import java.util.List;
import java.util.stream.IntStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * handleCCM from a real JVM: the command list, the CPLC record, the refusals, and the caller's
 * arrays, which no call may change.
 */
class HandleCcmTest {
  private static final LogLine START = LogLine.info("JNI, LCCM start");
  private static final LogLine STARTED = LogLine.info("***** Start");
  private static final LogLine CLEAR_BUFFER = LogLine.info("_handleCCM clear buffer");
  private static final LogLine SWP = LogLine.info("LCCM SWP");

  /** The device's CPLC: 42 bytes 0xC0, 0xC1, ... */
  private static final byte[] CPLC = sequence(42, 0xC0);

  @BeforeEach
  void freshState() {
    HostPlatform.resetCplcRecord();
    HostPlatform.clearLog();
  }

  // ---- Package encoder: version 1F, then 37{3F50{3F31, 3F36, [3F40], [3F51]}} 38 -------------

  static byte[] sequence(int size, int first) {
    byte[] bytes = new byte[size];
    for (int i = 0; i < size; i++) bytes[i] = (byte) (first + i);
    return bytes;
  }

  static byte[] concat(byte[]... parts) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (byte[] part : parts) out.writeBytes(part);
    return out.toByteArray();
  }

  /** A BER-TLV element: one tag byte up to FF, else two; short, 81, 82 or 83 length. */
  static byte[] tlv(int tag, byte[] value) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    if (tag > 0xFF) out.write(tag >> 8);
    out.write(tag & 0xFF);
    int n = value.length;
    if (n < 0x80) {
      out.write(n);
    } else if (n <= 0xFF) {
      out.write(0x81);
      out.write(n);
    } else if (n <= 0xFFFF) {
      out.write(0x82);
      out.write(n >> 8);
      out.write(n & 0xFF);
    } else {
      out.write(0x83);
      out.write(n >> 16);
      out.write((n >> 8) & 0xFF);
      out.write(n & 0xFF);
    }
    out.writeBytes(value);
    return out.toByteArray();
  }

  /** A script package; accessControl null leaves out element 3F40. */
  static byte[] scriptPackage(byte[] scripts, byte[] accessControl) {
    byte[] inner = concat(tlv(0x3F31, new byte[] {0x01}), tlv(0x3F36, scripts));
    if (accessControl != null) inner = concat(inner, tlv(0x3F40, accessControl));
    byte[] body = concat(tlv(0x37, tlv(0x3F50, inner)), tlv(0x38, new byte[] {0x5A, 0x5B}));
    return concat(new byte[] {0x1F}, body);
  }

  /** An access control value listing the given CPLCs. */
  static byte[] accessList(byte[]... cplcs) {
    byte[] value = new byte[] {0x00, 0x00, (byte) cplcs.length};
    for (byte[] cplc : cplcs) value = concat(value, new byte[] {0x00, 0x00, 0x00, 0x2A}, cplc);
    return value;
  }

  /** A script stream of one-byte-length commands. */
  static byte[] stream(byte[]... values) {
    byte[] all = new byte[0];
    for (byte[] value : values) all = concat(all, new byte[] {0x01, (byte) value.length}, value);
    return all;
  }

  static byte[] bytes(int... values) {
    byte[] out = new byte[values.length];
    for (int i = 0; i < values.length; i++) out[i] = (byte) values[i];
    return out;
  }

  /** handleCCM, checking that neither array the caller passed has changed. */
  static String[] handle(byte[] pkg, int packageLength, byte[] cplc, int cplcLength) {
    byte[] pkgBefore = pkg == null ? null : pkg.clone();
    byte[] cplcBefore = cplc == null ? null : cplc.clone();
    String[] list = JniUtils.handleCCM(pkg, packageLength, cplc, cplcLength);
    assertArrayEquals(pkgBefore, pkg, "the package array was changed");
    assertArrayEquals(cplcBefore, cplc, "the CPLC array was changed");
    return list;
  }

  static String[] handle(byte[] pkg, byte[] cplc) {
    return handle(pkg, pkg.length, cplc, cplc == null ? 0 : cplc.length);
  }

  static List<LogLine> log() {
    return HostPlatform.log();
  }

  /** The log's first lines are exactly these. */
  static void assertLogStartsWith(LogLine... expected) {
    List<LogLine> lines = log();
    assertEquals(List.of(expected), lines.subList(0, Math.min(expected.length, lines.size())));
  }

  /** The log's last lines are exactly these. */
  static void assertLogEndsWith(LogLine... expected) {
    List<LogLine> lines = log();
    int from = Math.max(0, lines.size() - expected.length);
    assertEquals(List.of(expected), lines.subList(from, lines.size()));
  }

  static void assertEmptyFrom(String[] list, int first) {
    for (int i = first; i < list.length; i++) assertEquals("", list[i], "entry " + i);
  }

  // ---- Command list ---------------------------------------------------------------------------

  @Test
  void threeCommandsFillTheFirstThreeEntries() {
    byte[] scripts =
        stream(bytes(0x00, 0xA4, 0x04, 0x00), bytes(), bytes(0x80, 0xCA, 0x9F, 0x7F, 0x2D));
    String[] list = handle(scriptPackage(scripts, null), null);
    assertNotNull(list);
    assertEquals(1000, list.length);
    assertEquals("00A40400", list[0]);
    assertEquals("", list[1]);
    assertEquals("80CA9F7F2D", list[2]);
    assertEmptyFrom(list, 3);
    assertLogStartsWith(START, STARTED);
    assertLogEndsWith(SWP, LogLine.info("JNI, LCCM end: 0"));
  }

  @Test
  void anEmptyScriptsElementGivesAThousandEmptyEntries() {
    String[] list = handle(scriptPackage(new byte[0], null), null);
    assertNotNull(list);
    assertEquals(1000, list.length);
    assertEmptyFrom(list, 0);
    assertLogEndsWith(
        SWP, LogLine.error("LCCM returned empty or too big : 0"),
            LogLine.info("JNI, LCCM end: 0"));
  }

  @Test
  void exactlyAThousandCommandsFillEveryEntry() {
    byte[][] values = new byte[1000][];
    for (int i = 0; i < 1000; i++) values[i] = bytes(i >> 8, i & 0xFF);
    String[] list = handle(scriptPackage(stream(values), null), null);
    assertNotNull(list);
    assertEquals("0000", list[0]);
    assertEquals("00FF", list[255]);
    assertEquals("0100", list[256]);
    assertEquals("03E7", list[999]);
    assertLogEndsWith(LogLine.info("JNI, LCCM end: 0"));
  }

  @Test
  void aThousandAndOneCommandsAreRefusedWhole() {
    byte[][] values = new byte[1001][];
    for (int i = 0; i < 1001; i++) values[i] = bytes(i & 0xFF);
    assertNull(handle(scriptPackage(stream(values), null), null));
    assertLogEndsWith(
        SWP, LogLine.error("LCCM too many commands : 1001"),
            LogLine.info("JNI, LCCM end: -25"));
  }

  @Test
  void aCommandValueOver505BytesIsRefusedWhole() {
    // 505 bytes still fit: 82 01 F9. The second command has 506: 82 01 FA.
    byte[] scripts =
        concat(
            bytes(0x01, 0x82, 0x01, 0xF9), new byte[505], bytes(0x01, 0x82, 0x01, 0xFA),
            new byte[506]);
    assertNull(handle(scriptPackage(scripts, null), null));
    assertLogEndsWith(
        SWP, LogLine.error("LCCM command too long : index 1, length 506"),
            LogLine.info("JNI, LCCM end: -25"));
  }

  // ---- CPLC record and access control ---------------------------------------------------------

  @Test
  void aCplcGivenOnceServesALaterCall() {
    byte[] pkg = scriptPackage(stream(bytes(0x11)), accessList(sequence(42, 0x00), CPLC));
    String[] first = handle(pkg, CPLC);
    assertNotNull(first);
    assertEquals("11", first[0]);
    assertArrayEquals(CPLC, HostPlatform.cplcRecord());
    assertEquals(42, HostPlatform.cplcRecordLength());

    HostPlatform.clearLog();
    String[] second = handle(pkg, null);
    assertNotNull(second, "the CPLC of the first call must still be in force");
    assertEquals("11", second[0]);
    assertArrayEquals(CPLC, HostPlatform.cplcRecord());
  }

  static Stream<Arguments> cplcArrays() {
    byte[] plain = scriptPackage(stream(bytes(0x11)), null);
    byte[] guarded = scriptPackage(stream(bytes(0x11)), accessList(CPLC));
    return Stream.of(
        Arguments.of(
            "a longer array keeps its first 42 bytes and the given length", guarded,
            concat(CPLC, sequence(8, 0x01)), 50, CPLC, CLEAR_BUFFER),
        Arguments.of(
            "a length of 1 still stores the array's first 42 bytes", plain, CPLC, 1, CPLC,
            CLEAR_BUFFER));
  }

  /** The record holds the array's first 42 bytes and the length as given. */
  @ParameterizedTest(name = "{0}")
  @MethodSource("cplcArrays")
  void theRecordHoldsFortyTwoBytesOfTheArrayAndTheGivenLength(
      String why, byte[] pkg, byte[] cplc, int cplcLength, byte[] record, LogLine third) {
    assertNotNull(handle(pkg, pkg.length, cplc, cplcLength));
    assertArrayEquals(record, HostPlatform.cplcRecord());
    assertEquals(cplcLength, HostPlatform.cplcRecordLength());
    assertLogStartsWith(START, STARTED, third);
  }

  @Test
  void aCplcThatCannotBeReadWholeNeverBecomesTheDevicesCplc() {
    // A null array or one shorter than 42 bytes leaves the record as it was; a package listing
    // the zeros such a call once stored is refused.
    byte[] shortCplc = Arrays.copyOf(CPLC, 10);
    byte[][] arrays = {null, new byte[0], shortCplc, Arrays.copyOf(CPLC, 41)};
    String[] lines = {
      "LCCM CPLC array is NULL", "LCCM CPLC array too short : 0",
      "LCCM CPLC array too short : 10", "LCCM CPLC array too short : 41"
    };
    byte[] listsZeros = scriptPackage(stream(bytes(0x11)), accessList(new byte[42]));
    byte[] listsShort =
        scriptPackage(stream(bytes(0x11)), accessList(Arrays.copyOf(shortCplc, 42)));
    for (int i = 0; i < arrays.length; i++) {
      HostPlatform.resetCplcRecord();
      HostPlatform.clearLog();
      assertNull(handle(listsZeros, listsZeros.length, arrays[i], 42), lines[i]);
      assertLogStartsWith(START, STARTED, LogLine.error(lines[i]));
      assertLogEndsWith(LogLine.error("LCCM returned fail"), LogLine.info("JNI, LCCM end: -119"));
      assertNull(HostPlatform.cplcRecord(), lines[i]);
      assertEquals(0, HostPlatform.cplcRecordLength(), lines[i]);
      assertNull(handle(listsShort, listsShort.length, arrays[i], 42), lines[i]);

      // With an earlier CPLC, that one stays in force.
      byte[] pkg = scriptPackage(stream(bytes(0x11)), accessList(CPLC));
      assertNotNull(handle(pkg, CPLC));
      assertNotNull(handle(pkg, pkg.length, arrays[i], 50), lines[i]);
      assertNull(handle(listsZeros, listsZeros.length, arrays[i], 42), lines[i]);
      assertArrayEquals(CPLC, HostPlatform.cplcRecord(), lines[i]);
      assertEquals(42, HostPlatform.cplcRecordLength(), lines[i]);
    }
  }

  // ---- Bad inputs -----------------------------------------------------------------------------

  static Stream<Arguments> entryRefusals() {
    byte[] pkg = scriptPackage(stream(bytes(0x11)), null);
    Stream<Arguments> lengths =
        IntStream.of(0, -1, Integer.MIN_VALUE, 92161, Integer.MAX_VALUE)
            .mapToObj(
                length ->
                    Arguments.of(
                        "packageLength " + length, false, pkg, length, CPLC,
                        LogLine.error("Not supporting CCM data length.")));
    return Stream.concat(
        lengths,
        Stream.of(
            Arguments.of(
                "a null package array: the record of an earlier call is kept", true, null, 20,
                sequence(42, 0x00), LogLine.error("LCCM package array is NULL")),
            Arguments.of(
                "a package array shorter than its length", false, pkg, pkg.length + 1, CPLC,
                LogLine.error(
                    "LCCM package array too short : " + pkg.length + ", " + (pkg.length + 1)))));
  }

  /** Refused with one line and -1 before the core runs; the CPLC offered is not stored. */
  @ParameterizedTest(name = "{0}")
  @MethodSource("entryRefusals")
  void aPackageTheEntryCannotServeIsRefusedAndTheRecordKept(
      String why, boolean earlierRecord, byte[] pkg, int packageLength, byte[] cplc,
      LogLine refusal) {
    if (earlierRecord) {
      assertNotNull(handle(scriptPackage(stream(bytes(0x11)), null), CPLC));
      HostPlatform.clearLog();
    }
    assertNull(handle(pkg, packageLength, cplc, 42));
    assertEquals(List.of(START, refusal, LogLine.info("JNI, LCCM end: -1")), log());
    if (earlierRecord) {
      assertArrayEquals(CPLC, HostPlatform.cplcRecord());
      assertEquals(42, HostPlatform.cplcRecordLength());
    } else {
      assertNull(HostPlatform.cplcRecord());
    }
  }

  @Test
  void aPackageArrayLongerThanItsLengthIsReadOnlyUpToTheLength() {
    // Bytes past packageLength are no part of the package: a trailing command must not appear.
    byte[] pkg = scriptPackage(stream(bytes(0x11)), null);
    byte[] longer = concat(pkg, bytes(0x01, 0x01, 0x22));
    String[] list = handle(longer, pkg.length, null, 0);
    assertNotNull(list);
    assertEquals("11", list[0]);
    assertEquals("", list[1]);
  }

  static Stream<Arguments> coreRefusals() {
    byte[] wrongVersion = scriptPackage(stream(bytes(0x11)), null);
    wrongVersion[0] = 0x1E;
    byte[] other = CPLC.clone();
    other[41] ^= 0x01;
    return Stream.of(
        Arguments.of("a version byte alone", bytes(0x1F), CPLC, -116, CPLC),
        Arguments.of("a wrong version", wrongVersion, null, -118, null),
        Arguments.of(
            "a device not on the list", scriptPackage(stream(bytes(0x11)), accessList(other)),
            CPLC, -119, CPLC),
        Arguments.of(
            "access control and no CPLC", scriptPackage(stream(bytes(0x11)), accessList(CPLC)),
            null, -119, null));
  }

  /** The core's status ends the call; a CPLC given is stored even though the package is refused. */
  @ParameterizedTest(name = "{0}")
  @MethodSource("coreRefusals")
  void aPackageTheCoreRefusesEndsWithTheCoreStatus(
      String why, byte[] pkg, byte[] cplc, int status, byte[] record) {
    assertNull(handle(pkg, cplc));
    assertLogStartsWith(START, STARTED);
    assertLogEndsWith(
        LogLine.error("LCCM returned fail"), LogLine.info("JNI, LCCM end: " + status));
    assertArrayEquals(record, HostPlatform.cplcRecord());
  }
}
