# shellcheck shell=bash
# Sourced by the scripts and ./veska: where the repository and the build folder
# are, how many jobs to build and test with, and how a build folder is configured
# and its tests are run.
# shellcheck disable=SC2034 # build and jobs are for the scripts that source this
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ZOR_BUILD_DIR:-$root/build}"
jobs="${ZOR_JOBS:-$(nproc)}"

# configure DIR BENCH [CMAKE ARGS...]: configures DIR the first time with the
# arguments, and with the benchmarks where BENCH is ON. A folder configured before
# without them gets them when they are asked for, and keeps them after.
configure() {
  local dir=$1 bench=$2
  shift 2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -DZOR_BUILD_BENCH="$bench" "$@"
  elif [ "$bench" = ON ] && ! grep -q '^ZOR_BUILD_BENCH:BOOL=ON$' "$dir/CMakeCache.txt"; then
    cmake -S "$root" -B "$dir" -DZOR_BUILD_BENCH=ON
  fi
}

# ctest in the current folder with the arguments given. The editors the tests
# open need a display; give them a virtual one when there is none.
run_ctest() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest "$@"
  else
    ctest "$@"
  fi
}
