package com.trel.android.agent.bench;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A script package decoder in plain Java, the benchmark's comparison for handleCCM: what an
 * application would pay if it decoded the package itself. It makes the same decisions as the
 * library on the same bytes (package and body length, version, the element layout with its length
 * forms, the signature's length, the access list against the device's CPLC, the scenario's number,
 * the scripts element against the body, the stream's limits before any text is made, zeros past
 * the body) and answers the same list, or null. It logs nothing, copies no package, and makes its
 * list as the library does: a clone of a kept String[1000] of "", then one string per command.
 * One thread at a time.
 */
final class JavaDecoder {
  private static final String[] TEMPLATE = new String[1000];

  static {
    Arrays.fill(TEMPLATE, "");
  }

  private static final int MAX_PACKAGE = 92160;
  private static final int MAX_BODY = 92151;
  private static final int MAX_SCRIPTS = 92160;
  private static final int MAX_VALUE = 505;
  private static final int MAX_COMMANDS = 1000;
  private static final int CPLC_SIZE = 42;
  private static final byte[] HEX = "0123456789ABCDEF".getBytes(StandardCharsets.ISO_8859_1);

  /** The device's CPLC as the library's record keeps it; null until one is given. */
  private static byte[] cplcRecord;

  private static int cplcRecordLength;

  /** The scenario's number, kept so that reading it is not optimised away. */
  static long scenario;

  private final byte[] bytes; // the package: version byte, then the body
  private final int bodyLength;
  // The element read last: its value, and where the next element is looked for.
  private long valueOffset;
  private long valueLength;
  private long cursor;

  private JavaDecoder(byte[] bytes, int bodyLength) {
    this.bytes = bytes;
    this.bodyLength = bodyLength;
  }

  /** handleCCM's answer for these arguments. */
  static String[] decode(byte[] packageBytes, int packageLength, byte[] cplc, int cplcLength) {
    if (packageLength < 1 || packageLength > MAX_PACKAGE) return null;
    if (packageBytes == null || packageBytes.length < packageLength) return null;
    if (cplcLength >= 1 && cplc != null && cplc.length >= CPLC_SIZE) {
      final byte[] record = new byte[CPLC_SIZE];
      System.arraycopy(cplc, 0, record, 0, CPLC_SIZE);
      cplcRecord = record;
      cplcRecordLength = cplcLength;
    }
    final int bodyLength = packageLength - 1;
    if (bodyLength < 1 || bodyLength > MAX_BODY || (packageBytes[0] & 0xFF) != 0x1F) return null;
    return new JavaDecoder(packageBytes, bodyLength).decode(packageLength);
  }

  /** The body's byte at `position`, 0 at or past its end. */
  private int at(long position) {
    return position < bodyLength ? bytes[(int) position + 1] & 0xFF : 0;
  }

  private String[] decode(int packageLength) {
    if (!read(0x37, false)) return null;
    final long outerEnd = valueOffset + valueLength;
    if (!read(0x3F50, false) || !read(0x3F31, true) || !read(0x3F36, true)) return null;
    final long scriptsOffset = valueOffset;
    final long scriptsLength = valueLength;
    final boolean hasAccess = read(0x3F40, true);
    final long accessOffset = hasAccess ? valueOffset : 0;
    final long accessLength = hasAccess ? valueLength : 0;
    final boolean hasScenario = read(0x3F51, true);
    final long scenarioOffset = hasScenario ? valueOffset : 0;
    final long scenarioLength = hasScenario ? valueLength : 0;
    cursor = outerEnd; // the signature stands where the outer element's value ends
    if (!read(0x38, true) || valueLength == 0 || valueLength > 64) return null;

    if (accessLength != 0 && !allowed(accessOffset, accessLength)) return null;
    if (scenarioLength != 0 && scenarioLength <= 4) {
      long number = 0;
      for (int i = 0; i < scenarioLength; ++i) number = (number << 8) | at(scenarioOffset + i);
      scenario = number;
    }
    if (scriptsLength > MAX_SCRIPTS || scriptsLength > bodyLength) return null;
    final String[] list = TEMPLATE.clone();
    if (scriptsLength < 1 || scriptsLength >= packageLength) return list;
    return walk(scriptsOffset, scriptsOffset + scriptsLength, list) ? list : null;
  }

  /** Reads element `tag` at the cursor (moving past its value if `skip`); false if not there. */
  private boolean read(int tag, boolean skip) {
    long at = cursor;
    int found = at(at++);
    if (tag > 0xFF) found = (found << 8) | at(at++);
    if (found != tag) return false;
    final long lengthAt = at;
    final int first = at(at++);
    long length = 0;
    if (first <= 0x7F) {
      length = first;
    } else if (first >= 0x81 && first <= 0x83) {
      for (int i = 0; i < first - 0x80; ++i) length = (length << 8) | at(at++);
    } else {
      at = lengthAt; // 80 and 84 to FF: an empty value that starts at the length byte
    }
    valueOffset = Math.min(at, 0xFFFFFFFFL);
    valueLength = length;
    cursor = skip ? at + length : at;
    return true;
  }

  /** Whether the device's CPLC is on the access list whose value is at `value`. */
  private boolean allowed(long value, long length) {
    final byte[] device = cplcRecord;
    if (device == null || cplcRecordLength < 1) return false;
    final int kept = Math.min(cplcRecordLength, CPLC_SIZE);
    final int count = at(value + 2);
    for (int i = 0; i < count; ++i) {
      final long entry = 3 + 46L * i;
      if (entry + 2 > length) return false;
      if (at(value + entry + 2) != 0x00 || at(value + entry + 3) != CPLC_SIZE) return false;
      if (entry + 46 > length) return false;
      boolean same = true;
      for (int b = 0; b < CPLC_SIZE && same; ++b) {
        same = at(value + entry + 4 + b) == (b < kept ? device[b] & 0xFF : 0);
      }
      if (same) return true;
    }
    return false;
  }

  /** The command element at `offset`: sets valueLength and answers where the value starts. */
  private long command(long offset) {
    final int first = at(offset + 1);
    long header = 2;
    long length = first;
    if (first >= 0x81 && first <= 0x83) {
      length = 0;
      for (int i = 1; i <= first - 0x80; ++i) length = (length << 8) | at(offset + 1 + i);
      header += first - 0x80;
    } else if (first > 0x7F) {
      header += 1; // L is the length; the byte after it is skipped
    }
    valueLength = length;
    return offset + header;
  }

  /** Checks the stream's limits, then stores one text per command. */
  private boolean walk(long start, long end, String[] list) {
    int count = 0;
    long longest = 0;
    for (long offset = start; offset < end; ) {
      final long value = command(offset);
      if (valueLength > MAX_VALUE || ++count > MAX_COMMANDS) return false;
      longest = Math.max(longest, valueLength);
      offset = value + valueLength;
    }
    final byte[] text = new byte[(int) (2 * longest)];
    for (int index = 0; index < count; ++index) {
      final long value = command(start);
      final int n = (int) valueLength;
      if (value + n <= bodyLength) {
        for (int i = 0, from = (int) value + 1; i < n; ++i) {
          final int b = bytes[from + i] & 0xFF;
          text[2 * i] = HEX[b >>> 4];
          text[2 * i + 1] = HEX[b & 0xF];
        }
      } else {
        for (int i = 0; i < n; ++i) {
          final int b = at(value + i);
          text[2 * i] = HEX[b >>> 4];
          text[2 * i + 1] = HEX[b & 0xF];
        }
      }
      list[index] = new String(text, 0, 2 * n, StandardCharsets.ISO_8859_1);
      start = value + n;
    }
    return true;
  }
}
