#!/usr/bin/env bash
# Sets everything up and starts the suite: installs the packages, builds into
# build/, installs nothing system-wide, and starts the daemons on the Kestrel
# root ($KESTREL_ROOT, else /var/lib/kestrel for root or once it exists, else
# ~/.local/share/kestrel). A new root is filled with the built-in defaults.
# Stop the suite with: scripts/down.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
KESTREL_BUILD_DIR=${KESTREL_BUILD_DIR:-$here/build} "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF
bin=${KESTREL_BUILD_DIR:-$here/build}/bin

"$bin/vexdrv" "$@"
"$bin/vexserv"
"$bin/vexctl" status
cat <<'TEXT'

The HTTP proxy listens on 127.0.0.1:8712 unless --proxy moved it (vexdrv's log says "HTTP proxy on ...").
Point the browser's HTTP proxy there (Chromium: --proxy-server=http://127.0.0.1:8712; command-line
programs: http_proxy=http://127.0.0.1:8712), or start with 'sudo scripts/up.sh --transparent' to
filter the machine's web traffic without a browser setting.
TEXT
