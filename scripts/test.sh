#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: installs the packages,
# builds with AddressSanitizer and UndefinedBehaviorSanitizer at -O1, runs ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
export KESTREL_BUILD_DIR=${KESTREL_BUILD_DIR:-$here/build-test}
# -O1 with line tables: the sanitizers see everything they see at -O2, and
# the build takes about half the time, which matters on a 2-core machine.
"$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DKESTREL_SANITIZE=address,undefined -DKESTREL_BUILD_BENCH=OFF
cd "$KESTREL_BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
