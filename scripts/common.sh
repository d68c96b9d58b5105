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

# The optimised build, the one a user installs: library, unit tests, benchmarks and host programs.
configure_release() {
  configure build/release -DCMAKE_BUILD_TYPE=Release
}

# The checking build: clang with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers' coverage counters
# over the whole library, optimised lightly, with line tables for the reports. The unit tests run on it and the
# fuzzers are linked from the same objects.
configure_check() {
  local flags="-O1 -gline-tables-only"
  configure build/check -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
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

# oracle_server: starts the test programs' oracle server (tests/support/oracle_server.py) for the rest of the script,
# unless a running one is already named, and stops it when the script ends. The test programs then run each numpy
# and scipy oracle in a fork of it instead of starting Python and importing numpy for each; without it they start
# their own interpreters, as when a program is run by hand.
oracle_server() {
  if [[ -n "${KVE_ORACLE_SERVER:-}" && -S "$KVE_ORACLE_SERVER" ]]; then
    return
  fi
  oracle_dir=$(mktemp -d /tmp/kve-oracle.XXXXXX)
  export KVE_ORACLE_SERVER="$oracle_dir/server.sock"
  /usr/bin/python3 tests/support/oracle_server.py "$KVE_ORACLE_SERVER" 2>"$oracle_dir/server.log" &
  oracle_pid=$!
  trap 'kill "$oracle_pid" 2>/dev/null || true; rm -rf "$oracle_dir"' EXIT
  local tries=0
  while [[ ! -S "$KVE_ORACLE_SERVER" ]] && ((tries++ < 300)); do sleep 0.1; done
}
