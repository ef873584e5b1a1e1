package com.trel.android.agent;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.trel.android.agent.testing.HostPlatform;
import com.trel.android.agent.testing.HostPlatform.LogLine;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** jniSaveCPLC, jniGetCPLC and jniGetDaxData through the real JVM, in a temporary directory. */
class IdentityTest {
  private static final String CPLC =
      "4790507247004790000000000000000000000000000000000000000000000000000000000000001122FF";

  @TempDir Path directory;
  private Path cplcFile;
  private Path daxFile;

  @BeforeEach
  void pointThePathsIntoAFreshDirectory() {
    cplcFile = directory.resolve("trel_cplc");
    daxFile = directory.resolve("dax_data");
    HostPlatform.setPaths(
        directory.resolve("trel_url").toString(), cplcFile.toString(), daxFile.toString());
    HostPlatform.clearLog();
  }

  static Stream<Arguments> storedTexts() {
    return Stream.of(
        Arguments.of(CPLC, CPLC.getBytes(StandardCharsets.US_ASCII)),
        Arguments.of("z".repeat(84), "z".repeat(84).getBytes(StandardCharsets.US_ASCII)),
        // 42 characters of two bytes each: 84 bytes, C3 A9 repeated.
        Arguments.of("\u00e9".repeat(42), repeat(new byte[] {(byte) 0xC3, (byte) 0xA9}, 42)));
  }

  @ParameterizedTest(name = "[{index}] stores {0}")
  @MethodSource("storedTexts")
  void any84ByteTextIsStoredAndReadBack(String text, byte[] fileBytes) throws IOException {
    assertEquals(0, JniUtils.jniSaveCPLC(text));
    assertArrayEquals(fileBytes, Files.readAllBytes(cplcFile));
    assertEquals(text, JniUtils.jniGetCPLC());
    assertEquals(List.of(), HostPlatform.log());
  }

  static Stream<String> wrongLengths() {
    return Stream.of("", CPLC.substring(0, 83), CPLC + "0", "\u00e9".repeat(41) + "a");
  }

  @ParameterizedTest(name = "[{index}] refuses {0}")
  @MethodSource("wrongLengths")
  void otherLengthsAreRefusedAndTheFileKept(String text) throws IOException {
    Files.writeString(cplcFile, "k".repeat(84));
    assertEquals(-6, JniUtils.jniSaveCPLC(text));
    assertEquals(List.of(LogLine.error("ERROR : CPLC is empty or wrong!!")), HostPlatform.log());
    assertEquals("k".repeat(84), Files.readString(cplcFile));
  }

  @Test
  void nullIsRefusedSilently() {
    assertEquals(-1, JniUtils.jniSaveCPLC(null));
    assertEquals(List.of(), HostPlatform.log());
    assertFalse(Files.exists(cplcFile));
  }

  @Test
  void storingIntoAMissingDirectoryFails() {
    HostPlatform.setPaths("", directory.resolve("missing/trel_cplc").toString(), "");
    assertEquals(-1, JniUtils.jniSaveCPLC(CPLC));
    assertEquals(List.of(LogLine.error("failed to open file")), HostPlatform.log());
  }

  @Test
  void storingTheTextLeavesTheCplcRecordAlone() {
    HostPlatform.resetCplcRecord();
    assertEquals(0, JniUtils.jniSaveCPLC(CPLC));
    assertNull(HostPlatform.cplcRecord());
    assertEquals(0, HostPlatform.cplcRecordLength());
  }

  static Stream<Arguments> cplcFiles() {
    return Stream.of(
        Arguments.of("empty", new byte[0], "", List.of()),
        Arguments.of("10 bytes", ascii("0123456789"), "0123456789", List.of()),
        Arguments.of("a zero byte ends the text", new byte[] {'4', '7', 0, '9'}, "47", List.of()),
        Arguments.of(
            "C0 80 is U+0000", new byte[] {'A', (byte) 0xC0, (byte) 0x80, 'B'}, "A\u0000B", List.of()),
        Arguments.of(
            "85 bytes",
            ascii(CPLC + "0"),
            "",
            List.of(LogLine.error("overflow: 85, 84"), LogLine.error("failed to read 85"))),
        // Standard UTF-8 of U+1F600, which is not modified UTF-8; the VM is never given it.
        Arguments.of(
            "a four-byte form",
            new byte[] {'4', (byte) 0xF0, (byte) 0x9F, (byte) 0x98, (byte) 0x80},
            "",
            List.of(LogLine.error("CPLC file is not modified UTF-8"))),
        Arguments.of(
            "a stray byte",
            new byte[] {'4', (byte) 0xFF},
            "",
            List.of(LogLine.error("CPLC file is not modified UTF-8"))));
  }

  @ParameterizedTest(name = "[{index}] {0}")
  @MethodSource("cplcFiles")
  void storedCplcText(String name, byte[] file, String text, List<LogLine> log) throws IOException {
    Files.write(cplcFile, file);
    assertEquals(text, JniUtils.jniGetCPLC());
    assertEquals(log, HostPlatform.log());
  }

  @Test
  void noCplcFileGivesTheEmptyText() {
    assertEquals("", JniUtils.jniGetCPLC());
    assertEquals(List.of(LogLine.error("absent file")), HostPlatform.log());
  }

  static Stream<Arguments> daxFiles() {
    return Stream.of(
        Arguments.of("empty", new byte[0], List.of()),
        Arguments.of("41 bytes", new byte[41], List.of(LogLine.error("failed to read 41"))),
        Arguments.of(
            "43 bytes",
            new byte[43],
            List.of(LogLine.error("overflow: 43, 42"), LogLine.error("failed to read 43"))));
  }

  @ParameterizedTest(name = "[{index}] {0}")
  @MethodSource("daxFiles")
  void deviceDataOfAnotherSizeIsNull(String name, byte[] file, List<LogLine> log)
      throws IOException {
    Files.write(daxFile, file);
    assertNull(JniUtils.jniGetDaxData());
    assertEquals(log, HostPlatform.log());
  }

  @Test
  void noDeviceDataFileIsNull() {
    assertNull(JniUtils.jniGetDaxData());
    assertEquals(List.of(LogLine.error("absent file")), HostPlatform.log());
  }

  @Test
  void fortyTwoBytesOfDeviceDataAreHandedOut() throws IOException {
    byte[] data = new byte[42];
    for (int i = 0; i < data.length; i++) data[i] = (byte) (0xD0 + i);
    Files.write(daxFile, data);
    assertArrayEquals(data, JniUtils.jniGetDaxData());
    assertEquals(List.of(LogLine.info("DONE")), HostPlatform.log());
    assertArrayEquals(data, Files.readAllBytes(daxFile));
  }

  private static byte[] ascii(String text) {
    return text.getBytes(StandardCharsets.US_ASCII);
  }

  private static byte[] repeat(byte[] unit, int times) {
    byte[] bytes = new byte[unit.length * times];
    for (int i = 0; i < times; i++) System.arraycopy(unit, 0, bytes, i * unit.length, unit.length);
    return bytes;
  }
}
