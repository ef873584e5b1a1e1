#!/usr/bin/env bash
# in_pcsc_namespace.sh PROGRAM [ARG...]: runs PROGRAM beside a pcscd of its own, with the vpcd
# reader driver, so that PROGRAM and the cards it starts (tests/ccm_tool/pcsc/vpcd_card) talk to real
# PC/SC and never to a daemon of the system.
#
# The daemon runs in a mount namespace of this script's own (unshare -m, mounts kept private) on a
# fresh tmpfs at /run/pcscd, where pcscd puts its socket whatever it is told (pcsc-lite 1.9.9's
# daemon ignores PCSCLITE_CSOCK_NAME); PROGRAM runs in the same namespace and so finds that
# socket, and no other. The daemon reads a reader configuration of this script's own: the vpcd
# driver alone, listening on TREL_VPCD_PORT (default 35963) on localhost. The mount namespace
# does not separate ports, so a lock (flock) keeps two runs from using the port at once.
#
# Exit status: PROGRAM's; 77 (ctest's skip) with the reason when this machine cannot run it.
set -euo pipefail

port=${TREL_VPCD_PORT:-35963}
driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so

skip() {
  echo "skipped: $*"
  exit 77
}

if [ "${1:-}" != "--inside" ]; then
  [ $# -gt 0 ] || { echo "usage: $0 PROGRAM [ARG...]" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || skip "a mount namespace with a tmpfs of its own needs root"
  command -v pcscd >/dev/null || skip "pcscd is not installed (tools/test.sh installs it)"
  [ -e "$driver" ] || skip "the vpcd driver ($driver) is not installed (package vsmartcard-vpcd)"
  command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
  # One lock file for the whole machine, whatever TMPDIR says: the port is the machine's.
  exec 9>"/tmp/trel-vpcd-$port.lock"
  flock -w 600 9 || { echo "the vpcd port $port stayed locked for 10 minutes" >&2; exit 1; }
  # A daemon of the system with its own vpcd would take our cards: leave it alone.
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    skip "something already listens on port $port (another pcscd with the vpcd driver?)"
  fi
  exec unshare -m --propagation private bash "$0" --inside "$@"
fi
shift

# /run/pcscd may not exist (the package makes it at boot): then a fresh /run, seen only here.
if [ -d /run/pcscd ]; then
  mount -t tmpfs -o mode=0755 trel-pcscd /run/pcscd
else
  mount -t tmpfs -o mode=0755 trel-run /run
  mkdir /run/pcscd
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/trel-pcscd-XXXXXX")
mkdir "$work/reader.conf.d"
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x%X\nLIBPATH %s\nCHANNELID 0x%X\n' \
  "$port" "$driver" "$port" > "$work/reader.conf.d/vpcd"

# --auto-exit: should this script be killed before it stops the daemon, the daemon ends by itself
# a minute after its last client instead of holding the port.
pcscd --foreground --auto-exit --config "$work/reader.conf.d" > "$work/pcscd.log" 2>&1 9>&- &
daemon=$!
cleanup() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export PCSCLITE_CSOCK_NAME=/run/pcscd/pcscd.comm
for _ in $(seq 100); do
  [ -S "$PCSCLITE_CSOCK_NAME" ] && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$PCSCLITE_CSOCK_NAME" ]; then
  echo "pcscd did not start; its log:" >&2
  cat "$work/pcscd.log" >&2
  exit 1
fi

status=0
TREL_VPCD_PORT=$port "$@" 9>&- || status=$?
if [ "$status" -ne 0 ]; then
  echo "== the end of pcscd's log" >&2
  tail -n 40 "$work/pcscd.log" >&2
fi
exit "$status"
