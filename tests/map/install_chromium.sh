#!/usr/bin/env bash
# install_chromium.sh: makes sure Debian's chromium is there for the map's browser tests (run by
# ctest before them). It installs the package when it is missing and this user may install
# packages (root, or sudo without a password); a failed install then fails this test. Where no
# package can be installed, it says so and the browser tests skip themselves with that reason.
set -uo pipefail
if command -v chromium >/dev/null 2>&1; then
  echo "chromium is installed: $(chromium --version 2>/dev/null || echo 'version unknown')"
  exit 0
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "chromium is missing and there is no apt-get here: the browser tests will be skipped"
  exit 0
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    echo "chromium is missing and this user cannot install packages: the browser tests will be skipped"
    exit 0
  fi
fi
export DEBIAN_FRONTEND=noninteractive
echo "installing chromium"
if ! "${sudo[@]}" apt-get install -y -qq chromium; then
  # The package lists may be missing or old on a fresh machine.
  "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq chromium || {
    echo "apt-get could not install chromium"
    exit 1
  }
fi
chromium --version
