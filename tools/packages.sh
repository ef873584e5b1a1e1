# tools/packages.sh: the helpers every script of tools/ and bench/ sources (from the repository's
# root): ensure_packages, step, preset_tests, and the package list of the benchmarks.
# Builds and test runs use every core of the machine (trel_jobs), or TREL_JOBS of them.
trel_jobs=${TREL_JOBS:-$(nproc)}

# ensure_packages PACKAGE... installs whichever of the Debian packages (name or name:arch) are not
# installed yet, checked one by one first, so a machine that has them all never touches apt.
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # A foreign architecture's packages need its package lists: add it, and update the lists again.
  local arch
  for package in "${missing[@]}"; do
    arch=${package##*:}
    [ "$arch" != "$package" ] || continue
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      echo "adding the $arch architecture"
      $sudo dpkg --add-architecture "$arch"
      trel_lists_updated=0
    fi
  done
  if [ "${trel_lists_updated:-0}" -eq 0 ]; then
    $sudo apt-get update -qq
    trel_lists_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# step NAME COMMAND...: runs one step, saying what it does and how long it took.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: done in $((SECONDS - start)) s"
}

# preset_tests PRESET [CTEST ARGUMENTS...]: configures and builds the preset, then runs its tests
# (a preset without a test fails).
preset_tests() {
  local preset=$1
  shift
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$trel_jobs"
  ctest --preset "$preset" -j "$trel_jobs" --no-tests=error "$@"
}

# ensure_bench_packages: what the release-bench build needs, saying so on stderr so that the
# benchmark figures alone go to stdout.
ensure_bench_packages() {
  ensure_packages cmake ninja-build g++ libssl-dev libgtest-dev libgmock-dev libbenchmark-dev \
    libcli11-dev nlohmann-json3-dev openjdk-17-jdk-headless >&2
}
