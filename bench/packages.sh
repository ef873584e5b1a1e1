# Sourced by the benchmark scripts: installs the Debian packages the release-bench build needs
# (tools/packages.sh), saying so on stderr so that the figures alone go to stdout.
source tools/packages.sh
ensure_packages cmake ninja-build g++ libssl-dev libgtest-dev libgmock-dev libbenchmark-dev \
  openjdk-17-jdk-headless >&2
