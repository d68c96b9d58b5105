#!/usr/bin/env bash
# Cross-compiles the library and the unit tests for AArch64 and runs them under qemu-user, so the Advanced SIMD
# paths and the target's rounding are tested on its own instruction set. GoogleTest is built from Debian's sources.
# Each test program runs in as many shards as there are processors, all shards side by side. The programs load the
# cross toolchain's C and C++ runtime, the one they were linked with and whose loader qemu starts, ahead of the arm64
# C library that multiarch packages bring into /lib/aarch64-linux-gnu (a loader and a C library of two builds
# deadlock a second thread); the target's other libraries, Ne10 among them, come from /usr/lib/aarch64-linux-gnu.
source "$(dirname "$0")/common.sh"
bash scripts/setup.sh
test_services
build=build/aarch64
programs=(kve_engine_tests kve_dsp_tests kve_modules_tests kve_platform_tests kve_recognizer_tests kve_utils_tests
  kve_trigger_tests)
# Tests that start a copy of their own program: the machine cannot start an AArch64 program without the emulator in
# front, so they run on the native builds only.
export skipped='PathFiles.GivesNoCutProgramPathFromADeepDirectory'
configure "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DKVE_GTEST_FROM_SOURCE=ON -DKVE_BUILD_BENCH=OFF -DKVE_BUILD_TOOLS=OFF
cmake --build "$build" -j "$jobs" --target "${programs[@]}"

RUNNER="qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib" run_shards "$build" "${programs[@]}"
