#!/usr/bin/env bash
# Configures the test build (AddressSanitizer + UndefinedBehaviorSanitizer) of this tree in the folder given
# (TRELMAR_TEST_BUILD_DIR, default build/test): scripts/test.sh and scripts/walk-mutations.sh build it so.
#
# The project's libraries are shared here (one copy on disk, short links for the many test programs), and the
# debug information is line tables only: enough for the sanitizers' stack traces, a third of the size. The test
# programs' own sources are compiled without optimisation, the code they test with -O1; both are instrumented. The
# test files of a folder make one program, compiled a batch of files to a compilation unit. The relative relocations
# of the instrumented libraries are packed (DT_RELR): every one of the thousands of test processes starts sooner.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TRELMAR_TEST_BUILD_DIR:-build/test}
relr=-Wl,-z,pack-relative-relocs
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTRELMAR_TEST_CODE_FLAGS=-O0 -DTRELMAR_TEST_UNITY=ON \
      -DCMAKE_SHARED_LINKER_FLAGS="$relr" -DCMAKE_EXE_LINKER_FLAGS="$relr" \
      -DTRELMAR_SANITIZE=ON -DTRELMAR_TESTS=ON -DTRELMAR_BENCH=ON
