// trel_logcat_capture OUT [BYTES]: writes a device log as `adb logcat -v threadtime` prints it, of
// about BYTES bytes (default 10,000,000): the lines of many apps and services, with the library's
// calls (tag TRELAgent_JNI) among them now and then, as on a phone that issues a card while other
// apps log. The input of bench/logcat_bench.sh; the values are made up, the layout is logcat's.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Source {
  int uid, pid, tid;
  char priority;
  const char* tag;
  const char* text;
};

// Lines of other apps and services, in the lengths phones log them.
constexpr Source kOthers[] = {
    {1000, 1402, 1688, 'I', "ActivityManager",
     "Start proc 8811:com.trel.agent/u0a123 for service {com.trel.agent/com.trel.agent.IssueService}"},
    {10087, 3020, 3020, 'D', "chatty", "uid=10087(com.android.vending) Background exec identical 3 lines"},
    {1000, 1402, 2011, 'W', "ActivityManager",
     "Slow operation: 112ms so far, now at startProcess: done updating pids map"},
    {0, 612, 612, 'I', "vold", "Found disk at /devices/platform/soc/1d84000.ufshc"},
    {1027, 2811, 2870, 'D', "NfcService", "SE_SERVICE: openLogicalChannel eSE1 aid=A000000151000000"},
    {10142, 5120, 5171, 'I', "Choreographer", "Skipped 31 frames!  The application may be doing too much work on its main thread."},
    {1000, 1402, 1530, 'V', "WindowManager", "Relayout Window{5a2b7c1 u0 com.android.systemui.ImageWallpaper}: viewVisibility=0 req=1080x2400"},
    {1010, 2244, 2301, 'D', "WifiHAL", "event received NL80211_CMD_VENDOR, vendor_id = 0x1374, subcmd = 0x1"},
    {10211, 7001, 7015, 'E', "OkHttp", "<-- HTTP FAILED: java.net.SocketTimeoutException: timeout"},
    {1041, 941, 990, 'I', "audioserver", "AudioFlinger's thread 0xb400007a2e8c6b20 ready to run"},
};

// The lines of one accepted call of the library, as it logs them.
constexpr const char* kCall[][2] = {
    {"I", "JNI, LCCM start"},          {"I", "***** Start"},
    {"I", "_handleCCM clear buffer"},  {"I", "Parsing start 31"},
    {"I", "LCCM v3.1 Parsing Start"},  {"I", "Parsing was ok"},
    {"E", "try with nex cplc"},        {"I", "Check Scenario Data"},
    {"I", "Start Scenario 1 && 3"},    {"I", "handleCCMDataPart1 generating scripts"},
    {"I", "handleCCMDataPart1 [success]"}, {"I", "_handleCCM SWP"},
    {"I", "LCCM SWP"},                 {"I", "JNI, LCCM end: 0"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trel_logcat_capture OUT [BYTES]\n");
    return 2;
  }
  const long long wanted = argc > 2 ? std::atoll(argv[2]) : 10000000LL;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  long long written = 0;
  long long milliseconds = (9 * 3600 + 41 * 60) * 1000LL;
  unsigned seed = 12345;
  size_t inCall = 0;  // the next line of a call under way, or none
  std::fputs("--------- beginning of main\n", out);
  while (written < wanted) {
    seed = seed * 1103515245u + 12345u;
    milliseconds += (seed >> 16) % 7;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "03-14 %02lld:%02lld:%02lld.%03lld", milliseconds / 3600000 % 24,
                  milliseconds / 60000 % 60, milliseconds / 1000 % 60, milliseconds % 1000);
    char line[512];
    int length;
    // About one line in 60 is the library's: a call every few hundred lines, on a thread of its own.
    if (inCall != 0 || (seed >> 8) % 400 == 0) {
      length = std::snprintf(line, sizeof line, "%s %5d %5d %s %-8s: %s\n", stamp, 8811, 8839,
                             kCall[inCall][0], "TRELAgent_JNI", kCall[inCall][1]);
      inCall = (inCall + 1) % (sizeof kCall / sizeof kCall[0]);
    } else {
      const Source& source = kOthers[(seed >> 12) % (sizeof kOthers / sizeof kOthers[0])];
      length = std::snprintf(line, sizeof line, "%s %5d %5d %c %-8s: %s\n", stamp, source.pid,
                             source.tid, source.priority, source.tag, source.text);
    }
    std::fwrite(line, 1, static_cast<size_t>(length), out);
    written += length;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
