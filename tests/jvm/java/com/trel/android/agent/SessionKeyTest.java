package com.trel.android.agent;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.trel.android.agent.testing.HostPlatform;
import com.trel.android.agent.testing.HostPlatform.LogLine;
import java.util.HexFormat;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * jniGenSessionKey through the real JVM. Expected keys are SHA-256 digests computed with openssl
 * over the XOR bytes written out by hand, e.g. {@code perl -e 'print "\x03" x 51' | openssl dgst
 * -sha256}; lengths are bytes of modified UTF-8.
 */
class SessionKeyTest {
  @BeforeEach
  void clearLog() {
    HostPlatform.clearLog();
  }

  static Stream<Arguments> keys() {
    return Stream.of(
        // 51 bytes of 'a' ^ 'b' = 03.
        Arguments.of("a", "b", "d95ef6df9554c1e2113915d7db57870dc1eca39a11de109d925d92e42f1e8b89"),
        // A = 51 bytes, B = 52: only the first 51 enter the digest.
        Arguments.of("a", "bc", "7ed67ee66799a1cdacfdd102e50a953301f40bfdd204324fe8bde96f3c1de40b"),
        // Equal texts: 52 zero bytes.
        Arguments.of(
            "same", "same", "7955cb2de90dd9efc6df9fdbf5f5d10c114f4135a9a6b52db1003be749e32f7a"),
        // Two 50-byte texts, each used twice: 100 bytes.
        Arguments.of(
            "0123456789".repeat(5),
            "abcdefghij".repeat(5),
            "c9944eea573c20b1011b92eaf945769ab094e5d392987b4a738096e3c8dc0600"),
        // 25 two-byte characters are 50 bytes (C3 A9 each).
        Arguments.of(
            "\u00e9".repeat(25), "x", "304fb57dc0022c9912b68455dba3324438488356dfb87b9278e9f973ceb51b5d"),
        // 26 bytes repeat to 52.
        Arguments.of(
            "abcdefghijklmnopqrstuvwxyz",
            "Z",
            "55b376d2cf6c5d33df9b4a65bdcdd573deaff72bfa6989af82c15d14e43e60ac"),
        // U+0000 is C0 80 in modified UTF-8: A = (C0 80) x 26.
        Arguments.of(
            "\u0000", "a", "8c850b05c3c122a9750f9594059d1a8521afefec78f84d91669e7219ddace7e2"),
        // A supplementary character is two three-byte surrogates: ED A0 BD ED B8 80.
        Arguments.of(
            "\uD83D\uDE00", "a", "88e3a9ed8692150a8ad7d13136763145237624849d98a546b3fbc2caa338a146"));
  }

  @ParameterizedTest(name = "[{index}] key of {0} and {1}")
  @MethodSource("keys")
  void keyIsTheDigestOfTheRepeatedXorInEitherOrder(String first, String second, String key) {
    assertArrayEquals(HexFormat.of().parseHex(key), JniUtils.jniGenSessionKey(first, second));
    assertArrayEquals(HexFormat.of().parseHex(key), JniUtils.jniGenSessionKey(second, first));
    assertEquals(List.of(), HostPlatform.log());
  }

  static Stream<Arguments> refusals() {
    return Stream.of(
        Arguments.of(null, "a", "invalid parameter: 1"),
        Arguments.of("a", null, "invalid parameter: 1"),
        Arguments.of(null, null, "invalid parameter: 1"),
        Arguments.of("", "a", "invalid parameter: 2"),
        Arguments.of("a", "", "invalid parameter: 2"),
        Arguments.of("a".repeat(51), "b", "invalid parameter: 3"),
        Arguments.of("a", "b".repeat(51), "invalid parameter: 3"),
        // 26 two-byte characters: 52 bytes, although only 26 chars.
        Arguments.of("\u00e9".repeat(26), "x", "invalid parameter: 3"));
  }

  @ParameterizedTest(name = "[{index}] {2}")
  @MethodSource("refusals")
  void refusedArgumentsGiveNull(String first, String second, String message) {
    assertNull(JniUtils.jniGenSessionKey(first, second));
    assertEquals(List.of(LogLine.error(message)), HostPlatform.log());
  }

  @Test
  void everyCallGetsAFreshArray() {
    byte[] key = JniUtils.jniGenSessionKey("a", "b");
    key[0] ^= 1;
    assertArrayEquals(
        HexFormat.of().parseHex("d95ef6df9554c1e2113915d7db57870dc1eca39a11de109d925d92e42f1e8b89"),
        JniUtils.jniGenSessionKey("a", "b"));
  }
}
