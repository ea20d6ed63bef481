#!/usr/bin/env bash
# Shows that dependencies.sh lets a good module through and stops each kind of bad one, on tiny
# shared objects built here with the system's gcc and g++, whatever the project's build holds:
#   - one that needs only libc and libm, at GLIBC_2.2.5 and GLIBC_2.17: passes at the floor 2.31,
#     fails at 2.4 (2.17 is above 2.4, though not as text);
#   - one that needs GLIBC_2.34 (pthread_create, as linked on Debian 12): fails at 2.31, naming the
#     version and the symbol, passes at 2.34;
#   - one that needs a library of its own and one that needs the shared C++ runtime: fail, naming the
#     library and the GLIBCXX_ and CXXABI_ versions;
#   - a folder holding the good module passes, one that holds a bad one too fails, and a file that is
#     no ELF fails.
#   dependencies-test.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
gate=$here/dependencies.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "dependencies-test.sh: $*" >&2; failures=$((failures + 1)); }

cat >"$work/good.c" <<'EOF'
#include <math.h>
#include <stdio.h>
#include <time.h>
double good(double x) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("%ld\n", (long)now.tv_sec);
  return sqrt(x);
}
EOF
cat >"$work/newer.c" <<'EOF'
#include <pthread.h>
static void* run(void* arg) { return arg; }
int newer(void) { pthread_t thread; return pthread_create(&thread, 0, run, 0); }
EOF
cat >"$work/other.c" <<'EOF'
int other(void) { return 1; }
EOF
cat >"$work/uses-other.c" <<'EOF'
int other(void);
int uses_other(void) { return other() + 1; }
EOF
cat >"$work/cxx.cpp" <<'EOF'
#include <stdexcept>
#include <string>
std::string cxx(int x) { if (x < 0) throw std::runtime_error("negative"); return std::to_string(x); }
EOF
cd "$work"
gcc -shared -fPIC -o good.so good.c -lm
gcc -shared -fPIC -o newer.so newer.c
gcc -shared -fPIC -o libother.so other.c
gcc -shared -fPIC -o uses-other.so uses-other.c -L. -lother
g++ -shared -fPIC -o cxx.so cxx.cpp
echo "not a module" >text.so
mkdir good-bundle bad-bundle
cp good.so good-bundle/
cp good.so cxx.so bad-bundle/

# The premises: what the toolchain gave each module.
versions() { readelf -V -W "$1" | sed -n 's/^.*Name: \([^ ]*\) .*$/\1/p'; }
versions good.so | grep -qx GLIBC_2.17 || { echo "dependencies-test.sh: good.so does not need GLIBC_2.17" >&2; exit 1; }
! versions good.so | grep -v -e '^GLIBC_2\.2\.5$' -e '^GLIBC_2\.17$' | grep -q . ||
  { echo "dependencies-test.sh: good.so needs more than GLIBC_2.2.5 and GLIBC_2.17" >&2; exit 1; }
versions newer.so | grep -qx GLIBC_2.34 || { echo "dependencies-test.sh: newer.so does not need GLIBC_2.34" >&2; exit 1; }

# Runs the gate with ARGS; it must pass, or fail with every one of the messages after --.
expect() {
  local outcome=$1 out status=0 text
  shift
  local args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  out=$("$gate" "${args[@]}" 2>&1) || status=$?
  if [ "$outcome" = pass ] && [ $status -ne 0 ]; then
    fail "the gate failed ${args[*]}:"; echo "$out" >&2
  elif [ "$outcome" = fail ] && [ $status -ne 1 ]; then
    fail "the gate let ${args[*]} through (status $status):"; echo "$out" >&2
  fi
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || { fail "the gate on ${args[*]} did not say: $text"; echo "$out" >&2; }
  done
}

expect pass good.so
expect fail --glibc 2.4 good.so -- "good.so: needs GLIBC_2.17, above the floor 2.4, for clock_gettime"
expect fail newer.so -- "newer.so: needs GLIBC_2.34, above the floor 2.31, for pthread_create"
expect pass --glibc 2.34 newer.so
expect fail uses-other.so -- "uses-other.so: needs libother.so"
expect fail cxx.so -- "cxx.so: needs libstdc++.so.6" "GLIBCXX_3.4" "CXXABI_1.3"
expect fail text.so -- "text.so: not an ELF file"
expect pass good-bundle
expect fail bad-bundle -- "bad-bundle/cxx.so: needs libstdc++.so.6"
expect fail no-such.so -- "no-such.so: no such file or folder"

if [ $failures -gt 0 ]; then
  echo "dependencies-test.sh: $failures checks failed" >&2
  exit 1
fi
echo "dependencies-test.sh: the gate passed the good modules and stopped every bad one"
