#!/usr/bin/env bash
# Starts the local companion service and the program. Without a display it
# starts a virtual one and keeps a screenshot of it up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p run
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

# The service makes a new certificate at each start; the program trusts
# exactly that one for the service's host.
rm -f run/service.pem
exec {svc}< <(TEMBROLIN_SERVICE_CERT_OUT=run/service.pem TEMBROLIN_SERVICE_SEED=demo:demo-token \
  node service/server.mjs 2>&1)
pids+=($!)
read -r -t 20 -u "$svc" first || { echo "the companion service did not start" >&2; exit 1; }
echo "$first"
cat <&"$svc" >run/service.log &
pids+=($!)
export TEMBROLIN_DEV_CERT="$PWD/run/service.pem"

if [[ -z "${DISPLAY:-}" ]]; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >run/xvfb.log 2>&1 & pids+=($!)
  read -r -t 10 -u "$fd" num
  export DISPLAY=":$num"
  openbox >run/wm.log 2>&1 & pids+=($!)
  xcompmgr >run/compositor.log 2>&1 & pids+=($!)
  echo "No display: running on the virtual display $DISPLAY; screenshot in run/screen.png (every 2 s)"
  (while sleep 2; do import -window root run/screen.tmp.png 2>/dev/null && mv run/screen.tmp.png run/screen.png; done) &
  pids+=($!)
fi

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$TEMBROLIN_BIN" "$@"
else
  "$TEMBROLIN_BIN" "$@"
fi
