#!/usr/bin/env bash
# Builds the library, every test program and the fuzzers once with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) and runs each test program in shards; builds the optimised library with its unit tests, benchmarks and host
# programs, runs the same tests against it in shards and the example through it; installs it to a temporary prefix
# and builds and runs the example hosts against the installed tree alone; runs the thread tests under
# ThreadSanitizer, the unit tests on AArch64 under qemu-user and the fuzzers for a bounded time. Prints the time of
# each phase at the end. The test programs' numpy and scipy oracles run in forks of one oracle server, and their
# rendered speech is shared for the whole run.
source "$(dirname "$0")/common.sh"
phase setup bash scripts/setup.sh
test_services
phase "check build" eval 'configure_check && cmake --build build/check -j "$jobs"'
phase "check tests" eval 'run_shards build/check $(cd build/check/tests && ls kve_*_tests)'
phase "release build" eval 'configure_release && cmake --build build/release -j "$jobs"'
phase "release tests" eval 'run_shards build/release $(cd build/release/tests && ls kve_*_tests)'
phase example bash scripts/run.sh
phase install bash scripts/install_check.sh
phase "thread sanitizer" bash scripts/tsan.sh
phase aarch64 bash scripts/aarch64.sh
phase fuzz env KVE_FUZZ_SECONDS="${KVE_FUZZ_SECONDS:-20}" bash scripts/fuzz.sh
phase_report
