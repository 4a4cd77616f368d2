#!/usr/bin/env bash
# Starts the local companion service and the program. Without a display it
# starts a virtual one and keeps a screenshot of it up to date; without a
# sound server, a private one with a silent output and a silent microphone.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p run
pids=()
pulse_pid= pulse_dir=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The server removes its socket as it ends; its folder goes after it.
  if [[ -n "$pulse_pid" ]]; then wait "$pulse_pid" 2>/dev/null || true; fi
  if [[ -n "$pulse_dir" ]]; then rm -rf "$pulse_dir"; fi
}
trap cleanup EXIT INT TERM

# The service makes a new certificate at each start; the program trusts
# exactly that one for the service's host.
rm -f run/service.pem
exec {svc}< <(TEMBROLIN_SERVICE_CERT_OUT=run/service.pem TEMBROLIN_SERVICE_SEED=demo:demo-token:zib-demo TEMBROLIN_SERVICE_DEMO=1 \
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

# The same server the tests start: its own folders and socket, so nothing of
# a user's daemon is read or shared.
if ! pactl info >/dev/null 2>&1; then
  pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/tembrolin-pulse-XXXXXX")
  export PULSE_SERVER="unix:$pulse_dir/native"
  HOME="$pulse_dir" XDG_RUNTIME_DIR="$pulse_dir" XDG_CONFIG_HOME="$pulse_dir" DBUS_SESSION_BUS_ADDRESS=disabled: \
    pulseaudio --daemonize=no --exit-idle-time=-1 -n --disable-shm --log-target=stderr \
    --load="module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1" \
    --load="module-null-sink sink_name=tembrolin_out rate=48000 channels=2" \
    --load="module-null-source source_name=tembrolin_in rate=48000 channels=1" >run/pulse.log 2>&1 &
  pulse_pid=$!
  pids+=("$pulse_pid")
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink tembrolin_out && pactl set-default-source tembrolin_in ||
    { echo "the private sound server did not start (run/pulse.log)" >&2; exit 1; }
  echo "No sound server: running a private one, PULSE_SERVER=$PULSE_SERVER (silent output and microphone)"
fi

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$TEMBROLIN_BIN" "$@"
else
  "$TEMBROLIN_BIN" "$@"
fi
