// Headless Chromium for the map's browser tests: Debian's `chromium`, started once per page with
// a fresh profile, no network of its own and no first-run work, as root needs (--no-sandbox).
#ifndef TREL_TESTS_MAP_CHROMIUM_H_
#define TREL_TESTS_MAP_CHROMIUM_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ccm_tool/ccm_runner.h"

namespace trel::map {

inline constexpr int kWindowWidth = 1400;
inline constexpr int kWindowHeight = 1000;

struct BrowserRun {
  int status;
  std::string out;
  std::string err;
};

// findChromium answers the browser to run: $TREL_CHROMIUM when set, else `chromium` on the PATH.
inline std::optional<std::string> findChromium() {
  if (const char* given = std::getenv("TREL_CHROMIUM"); given != nullptr && *given != '\0') {
    return std::string(given);
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// runChromium opens `url` headless with `extra` flags and a profile of its own; the run is cut
// off after two minutes (timeout(1)), so a browser that hangs fails the test instead of CI.
inline BrowserRun runChromium(const std::string& chromium, const std::string& url,
                              const std::vector<std::string>& extra) {
  tool::Scratch scratch;  // the profile
  std::vector<std::string> args = {
      "timeout",
      "120",
      chromium,
      "--headless",
      "--no-sandbox",
      "--disable-background-networking",
      "--no-first-run",
      "--disable-dev-shm-usage",
      "--user-data-dir=" + (scratch / "profile").string(),
      "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  try {
    const tool::ToolRun run = tool::runProgram(std::move(args));
    return {run.status, run.out, run.err};
  } catch (const std::runtime_error&) {
    return {-1, "", "cannot start timeout(1)"};
  }
}

inline std::string fileUrl(const std::filesystem::path& path, const std::string& fragment) {
  return "file://" + std::filesystem::absolute(path).string() + "#" + fragment;
}

// unavailableReason says why no browser test can run here, or "" when Chromium runs: it must be
// installed and must draw a page that its script changes.
inline std::string unavailableReason() {
  const std::optional<std::string> chromium = findChromium();
  if (!chromium) {
    return "chromium is not installed and the test could not install it (as root, or with "
           "sudo: apt-get install -y chromium); the browser tests are skipped";
  }
  tool::Scratch scratch;
  tool::writeFile(scratch / "probe.html",
                  std::string("<!DOCTYPE html><p id=p>no script</p>"
                              "<script>document.getElementById('p').textContent='ran'</script>"));
  const BrowserRun run =
      runChromium(*chromium, fileUrl(scratch / "probe.html", ""), {"--dump-dom"});
  if (run.out.find("<p id=\"p\">ran</p>") == std::string::npos) {
    const std::string tail = run.err.size() > 600 ? run.err.substr(run.err.size() - 600) : run.err;
    return *chromium + " cannot run a page headless here (exit status " +
           std::to_string(run.status) + "); the browser tests are skipped. Its last words: " + tail;
  }
  return "";
}

}  // namespace trel::map

#endif  // TREL_TESTS_MAP_CHROMIUM_H_
