#!/usr/bin/env bash
# Stops the daemons that scripts/up.sh started on the same Kestrel root.
set -euo pipefail
if [ -n "${KESTREL_ROOT:-}" ]; then root=$KESTREL_ROOT
elif [ "$(id -u)" -eq 0 ] || [ -d /var/lib/kestrel ]; then root=/var/lib/kestrel
else root=${XDG_DATA_HOME:-$HOME/.local/share}/kestrel
fi
for daemon in "vexserv-$(id -u)" vexdrv; do
  pidfile=$root/run/$daemon.pid
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    kill -TERM "$(cat "$pidfile")"
    echo "${daemon%%-*} stopped"
  fi
done
