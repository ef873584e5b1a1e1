package com.trel.android.agent;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.trel.android.agent.testing.HostPlatform;
import com.trel.android.agent.testing.HostPlatform.LogLine;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class CapabilityTest {
  @BeforeEach
  void clearLog() {
    HostPlatform.clearLog();
  }

  @ParameterizedTest(name = "type {0} answers {1}")
  @CsvSource({"1, 2", "2, 1", "3, 1"})
  void knownTypesAnswerWithoutLogging(int type, int answer) {
    assertEquals(answer, JniUtils.jniCheckBean(type));
    assertEquals(List.of(), HostPlatform.log());
  }

  @ParameterizedTest(name = "type {0} is refused")
  @ValueSource(ints = {0, 4, -1, Integer.MIN_VALUE})
  void otherTypesAreRefusedWithAnErrorLine(int type) {
    assertEquals(-3, JniUtils.jniCheckBean(type));
    assertEquals(List.of(LogLine.error("failed check type")), HostPlatform.log());
  }

  @Test
  void agentLogWritesNothing() {
    JniUtils.jniAgentLog(4, "a message from the agent");
    JniUtils.jniAgentLog(6, "");
    JniUtils.jniAgentLog(0, null);
    assertEquals(List.of(), HostPlatform.log());
  }
}
