#!/usr/bin/env bash
# run_junit.sh JAVA CONSOLE_JAR CLASSPATH LIBRARY_PATH
#   Runs every JUnit test on CLASSPATH in a JVM with -Xcheck:jni. Fails when a test fails, when no
#   test ran, or when the JVM reports any CheckJNI warning or error, even if every test passed.
set -uo pipefail
java=$1 console=$2 classpath=$3 libraries=$4
output=$(mktemp); trap 'rm -f "$output"' EXIT

"$java" -Xcheck:jni -Djava.library.path="$libraries" -jar "$console" \
  --class-path "$classpath" --scan-class-path --disable-banner --disable-ansi-colors --details=tree \
  --fail-if-no-tests 2>&1 | tee "$output"
status=${PIPESTATUS[0]}

if grep -qE 'in native method|JNI local refs|JNI call made' "$output"; then
  echo "CheckJNI reported a problem:"
  grep -nE 'in native method|JNI local refs|JNI call made' "$output"
  exit 1
fi
exit "$status"
