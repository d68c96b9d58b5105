# Sourced by the build scripts: the repository root as working directory, the job count, the one way every build
# directory is configured, and the timing of each phase of a run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)

# configure <build dir> <cmake options...>
configure() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
}

# The native builds link with lld: each test program and fuzzer links the whole library's objects, with sanitizers
# in the checking build, and the system linker took about five times as long for them. (The cross toolchain has no
# lld of its own and keeps its linker.)
lld=(-DCMAKE_EXE_LINKER_FLAGS_INIT=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS_INIT=-fuse-ld=lld)

# The optimised build, the one a user installs: library, unit tests, benchmarks and host programs.
configure_release() {
  configure build/release "${lld[@]}" -DCMAKE_BUILD_TYPE=Release
}

# The checking build: clang with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers' coverage counters
# over the whole library, optimised lightly, with line tables for the reports. The unit tests run on it and the
# fuzzers are linked from the same objects.
configure_check() {
  local flags="-O1 -gline-tables-only"
  configure build/check "${lld[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG="$flags" -DCMAKE_CXX_FLAGS_DEBUG="$flags" \
    -DKVE_SANITIZE=ON -DKVE_FUZZ=ON -DKVE_BUILD_BENCH=OFF
}

# phase <name> <command...>: runs one phase of a run and notes its time; phase_report prints them all.
phase_times=()
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  phase_times+=("$(printf '%-22s %5d s' "$name" $((SECONDS - start)))")
}
phase_report() {
  printf 'time: %s\n' "${phase_times[@]}"
}

# test_services: for the rest of the script, unless a running one is already named, starts the test programs'
# oracle server (tests/support/oracle_server.py) and names a folder where they share the speech they render; both
# go when the script ends. The programs then run each numpy and scipy oracle in a fork of the server instead of
# starting Python and importing numpy for each, and each espeak-ng rendering is made once a run rather than once a
# test. Without them (a program run by hand) the programs start their own interpreters and render their own speech.
test_services() {
  if [[ -n "${KVE_ORACLE_SERVER:-}" && -S "$KVE_ORACLE_SERVER" ]]; then
    return
  fi
  services_dir=$(mktemp -d /tmp/kve-tests.XXXXXX)
  export KVE_ORACLE_SERVER="$services_dir/oracles.sock" KVE_RENDER_CACHE="$services_dir/speech"
  mkdir "$KVE_RENDER_CACHE"
  /usr/bin/python3 tests/support/oracle_server.py "$KVE_ORACLE_SERVER" 2>"$services_dir/oracles.log" &
  services_pid=$!
  trap 'kill "$services_pid" 2>/dev/null || true; rm -rf "$services_dir"' EXIT
  local tries=0
  while [[ ! -S "$KVE_ORACLE_SERVER" ]] && ((tries++ < 300)); do sleep 0.1; done
}

# run_shards <build dir> <program...>: runs each test program of the build in $jobs shards, all shards side by side,
# from tests/ as CTest runs them, RUNNER (if set) in front of each, the tests of the `skipped` pattern left out. A
# shard's output goes to a log that is shown when it fails, and a failing shard fails the call. One process per shard
# rather than one per test: under the sanitizers a process per test took three times as long as the tests.
run_shards() {
  local build=$1 logs="$1/shards" runs=() t s
  shift
  rm -rf "$logs"
  mkdir -p "$logs"
  for t in "$@"; do
    for ((s = 0; s < jobs; s++)); do runs+=("$t $s"); done
  done
  export build logs jobs
  export RUNNER="${RUNNER:-}" skipped="${skipped:-}"
  printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -L 1 bash -c '
    cd tests
    if GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$1 timeout 1800 $RUNNER "../$build/tests/$0" --gtest_brief=1 \
        ${skipped:+--gtest_filter=-$skipped} >"../$logs/$0.$1.log" 2>&1; then
      echo "$build: $0 shard $1: $(grep -E "^\[ +(PASSED|SKIPPED) +\]" "../$logs/$0.$1.log" | tr -s " " | paste -sd " ")"
    else
      cat "../$logs/$0.$1.log"
      echo "$build: $0 shard $1 failed" >&2
      exit 1
    fi'
}
