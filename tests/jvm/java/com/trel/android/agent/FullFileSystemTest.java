package com.trel.android.agent;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.trel.android.agent.testing.HostPlatform;
import com.trel.android.agent.testing.HostPlatform.LogLine;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * jniSaveURL and jniSaveCPLC on a file system with no free block: a new file cannot be written
 * there, so both write in place, and succeed as the plain write does. The file system is a 64 KiB
 * tmpfs in a mount namespace of the test's thread, which needs root; elsewhere the test is skipped
 * with the reason.
 */
class FullFileSystemTest {
  private static final String CPLC = "C".repeat(84);
  private static final String URL = "https://other.example.org:8080/IssueCard.do";

  @TempDir Path directory;
  private Path small;
  private boolean mounted;

  @BeforeEach
  void mountASmallFileSystem() throws IOException {
    small = Files.createDirectory(directory.resolve("small"));
    String why = HostPlatform.mountSmallFileSystem(small.toString());
    assumeTrue(why == null, why);
    mounted = true;
    HostPlatform.setPaths(
        small.resolve("trel_url").toString(),
        small.resolve("trel_cplc").toString(),
        small.resolve("dax_data").toString());
    HostPlatform.clearProperties();
  }

  @AfterEach
  void unmount() {
    if (mounted) HostPlatform.unmount(small.toString());
  }

  /** Grows a file until the file system refuses one more byte. */
  private static void fillToTheLastBlock(Path filler) throws IOException {
    try (FileOutputStream out = new FileOutputStream(filler.toFile())) {
      for (int size = 4096; size > 0; size /= 2) {
        try {
          while (true) out.write(new byte[size]);
        } catch (IOException full) {
          // this size no longer fits; try a smaller one
        }
      }
    }
  }

  @Test
  void bothStoringMethodsWriteInPlace() throws IOException {
    Files.writeString(small.resolve("trel_url"), "https://old.example.org/IssueCard.do");
    Files.writeString(small.resolve("trel_cplc"), "o".repeat(84));
    fillToTheLastBlock(small.resolve("filler"));
    HostPlatform.clearLog();

    assertEquals(0, JniUtils.jniSaveURL("other.example.org", "8080"));
    assertEquals(0, JniUtils.jniSaveCPLC(CPLC));

    LogLine inPlace = LogLine.info("writing in place: the new file cannot be written");
    assertEquals(List.of(inPlace, inPlace), HostPlatform.log());
    assertEquals(URL, Files.readString(small.resolve("trel_url")));
    assertEquals(CPLC, JniUtils.jniGetCPLC());
    try (Stream<Path> names = Files.list(small)) {
      assertEquals(
          List.of("filler", "trel_cplc", "trel_url"),
          names.map(name -> name.getFileName().toString()).sorted().toList(),
          "no new file left behind");
    }
  }
}
