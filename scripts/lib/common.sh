# shellcheck shell=bash
# Sourced by the scripts that build, which run from the checkout's root ($root), where cmake and
# ctest find CMakePresets.json: the presets' build folders, and commands that are quiet unless they
# fail.

# The build folder of PRESET, as CMakePresets.json names it.
preset_dir() {
  if [ "$1" = release ]; then
    echo "$root/build"
  else
    echo "$root/build-$1"
  fi
}

# Runs COMMAND with its output kept in LOG; when it fails, shows LOG (its end, when it is long)
# and returns 1.
#   quietly LOG COMMAND [ARG...]
quietly() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 && return 0
  if [ "$(wc -l <"$log")" -le 60 ]; then
    cat "$log" >&2
    echo "$(basename "$0"): $1 failed" >&2
  else
    tail -n 60 "$log" >&2
    echo "$(basename "$0"): $1 failed; the whole log is $log" >&2
  fi
  return 1
}

# Configures PRESET's build folder once (a folder configured before keeps its settings) and builds
# it, quietly: the preset's targets, or those named (--target NAME...).
#   build_preset PRESET [--target NAME...]
build_preset() {
  local dir
  dir=$(preset_dir "$1")
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    quietly "$dir/configure.log" cmake --preset "$1" || return 1
  elif ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$dir/CMakeCache.txt"; then
    # Configured from another source folder (build-asan once was, from fuzz/): afresh.
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    quietly "$dir/configure.log" cmake --preset "$1" || return 1
  fi
  quietly "$dir/build.log" cmake --build --preset "$@"
}
