#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: installs the packages,
# builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
export KESTREL_BUILD_DIR=${KESTREL_BUILD_DIR:-$here/build-test}
"$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=address,undefined -DKESTREL_BUILD_BENCH=OFF
cd "$KESTREL_BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
