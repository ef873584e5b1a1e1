package com.trel.android.agent;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.trel.android.agent.testing.HostPlatform;
import com.trel.android.agent.testing.HostPlatform.LogLine;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HexFormat;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * jniGetURL, jniSaveURL and jniGetUData through the real JVM, in a temporary directory. The
 * expected digests are those of the default endpoint URLs, from {@code printf %s URL | openssl dgst
 * -sha256}; a build with other hosts skips the tests that need them.
 */
class EndpointTest {
  private static final String COUNTRY = "ro.qmx.countryiso_code";
  private static final String WORLD_PR = "https://world.issuer.example.com/IssueCard.do";
  private static final String WORLD_QA = "https://qa.world.issuer.example.com:8443/IssueCard.do";
  private static final String ASIA_PR = "https://asia.issuer.example.net/IssueCard.do";
  private static final String ASIA_QA = "https://qa.asia.issuer.example.net:8443/IssueCard.do";
  private static final String WORLD_PR_DIGEST =
      "837117448f0627e464665f44fb94477c76e5c301769d8590b2fce710d571db6b";
  private static final String WORLD_QA_DIGEST =
      "83392f4dff41c53110b290b21b07373e9fe601d790bac9b7582d57d56318bd04";
  private static final String ASIA_PR_DIGEST =
      "a5bcd55016a0907c8d55c6265a34ceb9d180dbdb5aaf1c9beb01593c2c3daf33";
  private static final String ASIA_QA_DIGEST =
      "e34dce1f2906e123b8f42f12b576cc992aaea305d58bef0753e983b4c8745ec9";

  @TempDir Path directory;
  private Path urlFile;

  @BeforeEach
  void pointThePathsIntoAFreshDirectory() {
    urlFile = directory.resolve("trel_url");
    HostPlatform.setPaths(
        urlFile.toString(),
        directory.resolve("trel_cplc").toString(),
        directory.resolve("dax_data").toString());
    HostPlatform.clearProperties();
    HostPlatform.clearLog();
  }

  private static void assumeDefaultHosts() {
    HostPlatform.setProperty(COUNTRY, "CN");
    boolean asia = JniUtils.jniGetURL().equals(ASIA_PR);
    HostPlatform.setProperty(COUNTRY, null);
    boolean world = JniUtils.jniGetURL().equals(WORLD_PR);
    HostPlatform.clearLog();
    assumeTrue(asia && world, "the expected digests are those of the default hosts");
  }

  private static byte[] hex(String digits) {
    return HexFormat.of().parseHex(digits);
  }

  private static byte[] ascii(String text) {
    return text.getBytes(StandardCharsets.US_ASCII);
  }

  @ParameterizedTest(name = "country {0}")
  @CsvSource(
      nullValues = "absent",
      value = {"CN, true", "CN-beta, true", "absent, false", "cn, false", "US, false", "xCN, false"})
  void withoutASelectionTheRegionDecides(String country, boolean asia) {
    assumeDefaultHosts();
    HostPlatform.setProperty(COUNTRY, country);
    assertEquals(asia ? ASIA_PR : WORLD_PR, JniUtils.jniGetURL());
    assertNull(JniUtils.jniGetUData());
    assertEquals(
        List.of(LogLine.error("absent file"), LogLine.error("absent file")), HostPlatform.log());
  }

  @ParameterizedTest(name = "{1} with country {2}")
  @CsvSource(
      nullValues = "absent",
      value = {
        WORLD_PR_DIGEST + "," + WORLD_PR + ", CN",
        WORLD_QA_DIGEST + "," + WORLD_QA + ", CN",
        ASIA_PR_DIGEST + "," + ASIA_PR + ", absent",
        ASIA_QA_DIGEST + "," + ASIA_QA + ", absent",
        ASIA_QA_DIGEST + "," + ASIA_QA + ", CN",
      })
  void aStoredDigestSelectsItsUrlWhateverTheRegion(String digest, String url, String country)
      throws IOException {
    assumeDefaultHosts();
    HostPlatform.setProperty(COUNTRY, country);
    Files.write(urlFile, hex(digest));
    assertEquals(url, JniUtils.jniGetURL());
    assertArrayEquals(hex(digest), JniUtils.jniGetUData());
    assertEquals(List.of(LogLine.info("DONE")), HostPlatform.log());
  }

  @Test
  void thirtyTwoBytesThatAreNoDigestGiveTheDefault() throws IOException {
    assumeDefaultHosts();
    byte[] other = hex(WORLD_QA_DIGEST);
    other[31] ^= 1;
    Files.write(urlFile, other);
    HostPlatform.setProperty(COUNTRY, "CN");
    assertEquals(ASIA_PR, JniUtils.jniGetURL());
    assertEquals(List.of(), HostPlatform.log());
  }

  @Test
  void aStoredUrlTextIsHandedOutButNotSelected() throws IOException {
    assumeDefaultHosts();
    byte[] text = ascii("https://issuer1.example.net/IssueCard.do");
    assertEquals(40, text.length);
    Files.write(urlFile, text);
    assertEquals(WORLD_PR, JniUtils.jniGetURL());
    assertArrayEquals(text, JniUtils.jniGetUData());
    assertEquals(List.of(LogLine.info("DONE")), HostPlatform.log());
  }

  @Test
  void anOversizeFileIsRefused() throws IOException {
    assumeDefaultHosts();
    Files.write(urlFile, new byte[101]);
    assertEquals(WORLD_PR, JniUtils.jniGetURL());
    assertNull(JniUtils.jniGetUData());
    assertEquals(
        List.of(
            LogLine.error("overflow: 101, 100"),
            LogLine.error("overflow: 101, 100"),
            LogLine.error("over 101")),
        HostPlatform.log());
  }

  @Test
  void anEmptyFileSelectsNothingSilently() throws IOException {
    assumeDefaultHosts();
    Files.write(urlFile, new byte[0]);
    assertEquals(WORLD_PR, JniUtils.jniGetURL());
    assertNull(JniUtils.jniGetUData());
    assertEquals(List.of(), HostPlatform.log());
  }

  static Stream<Arguments> knownEndpoints() {
    return Stream.of(
        Arguments.of("world.issuer.example.com", "", WORLD_PR_DIGEST, WORLD_PR),
        Arguments.of("qa.world.issuer.example.com", "8443", WORLD_QA_DIGEST, WORLD_QA),
        Arguments.of("asia.issuer.example.net", "", ASIA_PR_DIGEST, ASIA_PR),
        Arguments.of("qa.asia.issuer.example.net", "8443", ASIA_QA_DIGEST, ASIA_QA));
  }

  @ParameterizedTest(name = "{3}")
  @MethodSource("knownEndpoints")
  void aKnownEndpointIsStoredAsItsDigestOnce(String host, String port, String digest, String url)
      throws IOException {
    assumeDefaultHosts();
    assertEquals(0, JniUtils.jniSaveURL(host, port));
    assertArrayEquals(hex(digest), Files.readAllBytes(urlFile));
    assertEquals(url, JniUtils.jniGetURL());
    // Each write puts a new file in place: the same inode means the second call wrote nothing.
    Object inode = Files.getAttribute(urlFile, "unix:ino");
    HostPlatform.clearLog();
    assertEquals(0, JniUtils.jniSaveURL(host, port));
    assertEquals(inode, Files.getAttribute(urlFile, "unix:ino"));
    assertEquals(List.of(), HostPlatform.log());
  }

  static Stream<Arguments> otherUrls() {
    return Stream.of(
        Arguments.of(
            "qa.world.issuer.example.com", "", "https://qa.world.issuer.example.com/IssueCard.do"),
        Arguments.of(
            "abcdefghij.abcdefghij.abcdefghij.ab",
            "1234567890",
            "https://abcdefghij.abcdefghij.abcdefghij.ab:1234567890/IssueCard.do"),
        Arguments.of("abcdefghijk", "", "https://abcdefghijk/IssueCard.do"));
  }

  @ParameterizedTest(name = "{2}")
  @MethodSource("otherUrls")
  void anotherUrlIsStoredAsTextAndSelectsNothing(String host, String port, String stored)
      throws IOException {
    assumeDefaultHosts();
    assertEquals(0, JniUtils.jniSaveURL(host, port));
    assertArrayEquals(ascii(stored), Files.readAllBytes(urlFile));
    assertEquals(WORLD_PR, JniUtils.jniGetURL());
    assertArrayEquals(ascii(stored), JniUtils.jniGetUData());
  }

  @Test
  void hostLengthIsCountedInModifiedUtf8Bytes() throws IOException {
    // 17 two-byte characters and one more byte: 35 bytes, accepted; 18 such characters: 36.
    String host = "\u00e9".repeat(17) + "x";
    assertEquals(0, JniUtils.jniSaveURL(host, ""));
    assertArrayEquals(
        ("https://" + host + "/IssueCard.do").getBytes(StandardCharsets.UTF_8),
        Files.readAllBytes(urlFile));
    assertEquals(-6, JniUtils.jniSaveURL("\u00e9".repeat(18), ""));
  }

  @Test
  void aThirtyTwoByteTextStoredTwiceIsWrittenOnce() throws IOException {
    assertEquals(0, JniUtils.jniSaveURL("abcdefghijk", ""));
    Object inode = Files.getAttribute(urlFile, "unix:ino");
    assertEquals(0, JniUtils.jniSaveURL("abcdefghijk", ""));
    assertEquals(inode, Files.getAttribute(urlFile, "unix:ino"));
    assertEquals(0, JniUtils.jniSaveURL("abcdefghijkl", ""));
    assertNotEquals(inode, Files.getAttribute(urlFile, "unix:ino"));
  }

  static Stream<Arguments> badArguments() {
    return Stream.of(
        Arguments.of(null, "8443"),
        Arguments.of("issuer.example.org", null),
        Arguments.of("", "8443"),
        Arguments.of("abcdefghij.abcdefghij.abcdefghij.abc", ""),
        Arguments.of("issuer.example.org", "12345678901"));
  }

  @ParameterizedTest(name = "host {0}, port {1}")
  @MethodSource("badArguments")
  void badArgumentsLeaveTheFileAsItWas(String host, String port) throws IOException {
    byte[] before = ascii("https://kept.example.org/IssueCard.do");
    Files.write(urlFile, before);
    assertEquals(-6, JniUtils.jniSaveURL(host, port));
    assertArrayEquals(before, Files.readAllBytes(urlFile));
    assertEquals(List.of(), HostPlatform.log());
  }

  @Test
  void storingIntoAMissingDirectoryFails() {
    Path missing = directory.resolve("missing/trel_url");
    HostPlatform.setPaths(missing.toString(), "", "");
    assertEquals(-1, JniUtils.jniSaveURL("issuer.example.org", ""));
    assertEquals(
        List.of(
            LogLine.error("absent file"),
            LogLine.error("failed to open file"),
            LogLine.error("URL writing failed")),
        HostPlatform.log());
    assertFalse(Files.exists(missing.getParent()));
  }
}
