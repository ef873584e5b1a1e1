// trel_map_scroll_bench [--page FILE] [--rows N] [--chromium PATH]: the cost of a frame while the
// map's hex view scrolls, in headless Chromium driven over the DevTools protocol.
//
// The page is the map of the largest package the library takes (92,152 bytes, 5,760 rows: 181
// STORE DATA commands of 505 and 504 bytes), as this build's tool writes it; or, with --page, a map
// written earlier (an older tool's, to compare). Chromium runs headless without its frame rate
// limit, so a frame takes what its work takes, not a display's 16.7 ms. Over the protocol (a pipe,
// --remote-debugging-pipe) the bench waits for the page to be drawn, then scrolls the view from
// top to bottom, N rows (default 3) a frame, and takes for each frame the time from one animation
// frame to the next (the scroll, the page's script, style, layout, paint); and the main thread's
// script, style and layout time over the whole run (Performance.getMetrics), per frame. It prints
// the median, the 95th percentile and the largest frame, and that breakdown.
//
// A benchmark, never a test: timings on a shared machine are noisy; compare two pages in one run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_encoder.h"
#include "model/inspect_package.h"
#include "render/html.h"
#include "render/render.h"

namespace {

using nlohmann::json;
namespace encode = ccm::encode;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "trel_map_scroll_bench: %s\n", message.c_str());
  std::exit(1);
}

// The largest package: 181 STORE DATA commands, 180 of 505 bytes and one of 504 (the browser
// test's package), 92,152 bytes in all.
ccm::Bytes largestPackage() {
  std::vector<ccm::Bytes> commands;
  for (int i = 0; i < 181; ++i) {
    const size_t data = i < 180 ? 498 : 497;
    ccm::Bytes command = {0x80,
                          0xE2,
                          0x00,
                          static_cast<uint8_t>(i),
                          0x00,
                          static_cast<uint8_t>(data >> 8),
                          static_cast<uint8_t>(data)};
    for (size_t k = 0; k < data; ++k) command.push_back(static_cast<uint8_t>(i + k));
    commands.push_back(std::move(command));
  }
  return encode::encodePackage(encode::Body().withScripts(encode::commandStream(commands)));
}

std::string thisBuildsPage() {
  const ccm::Bytes package = largestPackage();
  const std::chrono::year_month_day day{std::chrono::year(2026), std::chrono::month(12),
                                        std::chrono::day(24)};
  const ccm::InspectResult result = ccm::inspectPackage("largest.bin", package, std::nullopt, day);
  return ccm::renderHtml(ccm::renderJson(result), package);
}

// Chromium over --remote-debugging-pipe: it reads commands on its fd 3 and writes answers and
// events on its fd 4, each message a JSON text ended by a NUL byte.
class Browser {
 public:
  Browser(const std::string& chromium, const std::string& url, const std::string& profile) {
    int toBrowser[2];
    int fromBrowser[2];
    if (::pipe(toBrowser) != 0 || ::pipe(fromBrowser) != 0) die("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) die("fork failed");
    if (pid_ == 0) {
      ::dup2(toBrowser[0], 3);
      ::dup2(fromBrowser[1], 4);
      for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]}) {
        if (fd > 4) ::close(fd);
      }
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      const std::string profileFlag = "--user-data-dir=" + profile;
      const char* args[] = {chromium.c_str(),
                            "--headless",
                            "--no-sandbox",
                            "--disable-background-networking",
                            "--no-first-run",
                            "--disable-dev-shm-usage",
                            "--remote-debugging-pipe",
                            "--disable-frame-rate-limit",
                            "--disable-gpu-vsync",
                            "--window-size=1400,1000",
                            profileFlag.c_str(),
                            url.c_str(),
                            nullptr};
      ::execvp(args[0], const_cast<char* const*>(args));
      ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    out_ = toBrowser[1];
    in_ = fromBrowser[0];
  }
  ~Browser() {
    ::close(out_);
    ::close(in_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // call sends one command (to the page's session when `session` is not empty) and answers its
  // result; events that come in between are dropped.
  json call(const std::string& method, json params = json::object(),
            const std::string& session = "") {
    json message = {{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = message.dump() + std::string(1, '\0');
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::write(out_, text.data() + sent, text.size() - sent);
      if (n <= 0) die("the browser closed its pipe");
      sent += static_cast<size_t>(n);
    }
    for (;;) {
      const json answer = read();
      if (answer.contains("id") && answer["id"] == id_) {
        if (answer.contains("error")) die(method + ": " + answer["error"].dump());
        return answer["result"];
      }
    }
  }

 private:
  json read() {
    for (;;) {
      const size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        const std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return json::parse(text);
      }
      char chunk[65536];
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n <= 0) die("the browser ended");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int id_ = 0;
  std::string buffer_;
};

// The page's own work, run in it: wait until it is drawn, then scroll the hex view from top to
// bottom, `rows` rows a frame, and answer each frame's length in milliseconds.
std::string scrollScript(int rows) {
  std::ostringstream script;
  script << "(async () => {"
            "  const frame = () => new Promise((done) => requestAnimationFrame(done));"
            "  while (document.body.dataset.ready !== 'true') await frame();"
            "  const view = document.getElementById('hexview');"
            "  view.scrollTop = 0;"
            "  await frame(); await frame();"
            "  const times = [];"
            "  let last = performance.now();"
            "  for (;;) {"
            "    const end = view.scrollTop + view.clientHeight >= view.scrollHeight;"
            "    view.scrollTop += "
         << rows * 20
         << ";"
            "    await frame();"
            "    const now = performance.now();"
            "    times.push(now - last);"
            "    last = now;"
            "    if (end) break;"
            "  }"
            "  return times;"
            "})()";
  return script.str();
}

double metric(const json& metrics, const std::string& name) {
  for (const json& m : metrics["metrics"]) {
    if (m["name"] == name) return m["value"].get<double>();
  }
  return 0;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  std::string page;
  std::string chromium = "chromium";
  int rows = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    } else if (arg == "--rows" && i + 1 < argc) {
      rows = std::atoi(argv[++i]);
    } else if (arg == "--chromium" && i + 1 < argc) {
      chromium = argv[++i];
    } else {
      die("usage: trel_map_scroll_bench [--page FILE] [--rows N] [--chromium PATH]");
    }
  }
  if (rows < 1) die("--rows takes 1 or more");
  ::alarm(300);  // a browser that hangs ends the bench

  char scratchName[] = "/tmp/trel-map-bench-XXXXXX";
  if (::mkdtemp(scratchName) == nullptr) die("mkdtemp failed");
  const std::filesystem::path scratch = scratchName;
  std::string source = page;
  if (source.empty()) {
    source = (scratch / "largest.html").string();
    std::ofstream(source, std::ios::binary) << thisBuildsPage();
  }
  {
    Browser browser(chromium, "file://" + std::filesystem::absolute(source).string(),
                    (scratch / "profile").string());
    std::string target;
    for (int tries = 0; target.empty() && tries < 100; ++tries) {
      const json targets = browser.call("Target.getTargets");
      for (const json& info : targets["targetInfos"]) {
        if (info["type"] == "page") target = info["targetId"];
      }
      if (target.empty()) ::usleep(50000);
    }
    if (target.empty()) die("the browser opened no page");
    const std::string session = browser.call(
        "Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    browser.call("Performance.enable", json::object(), session);
    // Wait for the page: a script that resolves once it is drawn.
    browser.call("Runtime.evaluate",
                 {{"expression",
                   "new Promise((done) => { const check = () => document.body && "
                   "document.body.dataset.ready === 'true' ? done(true) : setTimeout(check, 20);"
                   " check(); })"},
                  {"awaitPromise", true}},
                 session);
    const json before = browser.call("Performance.getMetrics", json::object(), session);
    const json run = browser.call(
        "Runtime.evaluate",
        {{"expression", scrollScript(rows)}, {"awaitPromise", true}, {"returnByValue", true}},
        session);
    const json after = browser.call("Performance.getMetrics", json::object(), session);
    const std::vector<double> frames = run["result"]["value"].get<std::vector<double>>();
    if (frames.empty()) die("no frame was measured");
    const double count = static_cast<double>(frames.size());
    const auto per = [&](const char* name) {
      return (metric(after, name) - metric(before, name)) * 1000 / count;
    };
    std::printf("%s: %zu frames, %d rows a frame\n",
                page.empty() ? "this build's map" : page.c_str(), frames.size(), rows);
    std::printf("  frame: median %.2f ms, 95th percentile %.2f ms, largest %.2f ms\n",
                percentile(frames, 0.5), percentile(frames, 0.95),
                *std::max_element(frames.begin(), frames.end()));
    std::printf("  main thread a frame: %.2f ms of tasks: %.2f script, %.2f style, %.2f layout\n",
                per("TaskDuration"), per("ScriptDuration"), per("RecalcStyleDuration"),
                per("LayoutDuration"));
    browser.call("Browser.close");
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
