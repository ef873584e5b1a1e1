# Sourced by the benchmark scripts: installs the Debian packages the release-bench build needs
# (checked one by one first, as tools/test.sh does).
packages=(cmake ninja-build g++ libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
          openjdk-17-jdk-headless)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi
