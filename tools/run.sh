#!/usr/bin/env bash
# Runs the program against the local lab: installs the packages, builds, then
# `tavri_lab -- tavri_app`. With a window when a display is there; otherwise
# (or with --offscreen) headless, measuring once at opening and printing the
# phases and the result. Ends with the program's exit code, or 3 from the lab.
#
#   tools/run.sh [--no-build] [--offscreen] [--fresh] [--home DIR] [tavri_lab options...]
#
# --no-build   use the build as it is
# --offscreen  no window, even on a desktop
# --fresh      empty the lab home first (else the history grows from run to run)
# --home DIR   the lab home (default: lab-home in the build folder)
# Other options go to tavri_lab, for example --service-list-status 503.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TAVRI_BUILD_DIR:-build}
do_build=1
offscreen=0
fresh=0
home=
lab_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --offscreen) offscreen=1 ;;
    --fresh) fresh=1 ;;
    --home) home=${2:?--home needs a folder}; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) lab_options+=("$1") ;;
  esac
  shift
done

bash tools/install-deps.sh
if [ "$do_build" -eq 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target tavri_app tavri_app_native_plugins tavri_lab
fi
lab="$build/tools/lab/local_lab/tavri_lab"
app="$build/src/tavri_app/tavri_app"
for program in "$lab" "$app"; do
  if [ ! -x "$program" ]; then
    echo "run.sh: $program is not built; run without --no-build" >&2
    exit 3
  fi
done

home=${home:-$build/lab-home}
if [ "$fresh" -eq 1 ] && [ -e "$home" ]; then
  # Only a folder the lab made, or an empty one: --home may name any folder.
  if [ -n "$(ls -A "$home")" ] && [ ! -d "$home/system-config" ]; then
    echo "run.sh: $home is not a lab home; not emptying it" >&2
    exit 3
  fi
  rm -rf "$home"
fi
mkdir -p "$home"
home=$(cd "$home" && pwd)
report="$home/report.json"
database="$home/Documents/tavri_db.sqlite"
export TAVRI_DUMP_REPORT="${TAVRI_DUMP_REPORT:-$report}"
report="$TAVRI_DUMP_REPORT"

windowed=0
if [ "$offscreen" -eq 0 ] && { [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; }; then
  windowed=1
else
  export QT_QPA_PLATFORM=offscreen
  export TAVRI_IMMEDIATE_MEASUREMENT=true
fi

# The program's messages go to the terminal as they come and to a file, so a window that
# cannot open can be named afterwards. The lab runs in the background so that a SIGTERM to this
# script reaches it (it passes it on to the program and stops its servers); a terminal's Ctrl-C
# reaches the lab and the program by itself.
messages="$home/program-messages.txt"
started="$home/.run-started"
touch "$started"
"$lab" --home "$home" "${lab_options[@]}" -- "$(cd "$(dirname "$app")" && pwd)/$(basename "$app")" \
  <&0 2> >(tee "$messages" >&2) &
lab_pid=$!
trap 'kill -TERM "$lab_pid" 2>/dev/null' TERM
trap ':' INT
set +e
while true; do
  wait "$lab_pid"
  code=$?
  # A trap that ran ends `wait` early; the lab is still finishing.
  kill -0 "$lab_pid" 2>/dev/null || break
done
set -e
trap - TERM INT
wait

if [ "$windowed" -eq 1 ] && grep -qE "could not connect to display|no Qt platform plugin could be initialized|Failed to create wl_display" "$messages"; then
  echo "run.sh: the window could not open on this display; run with --offscreen to measure without one" >&2
fi
if [ -f "$report" ] && [ "$report" -nt "$started" ]; then
  echo "run.sh: report: $report"
fi
if [ -f "$database" ]; then
  echo "run.sh: database: $database"
fi
rm -f "$started"
exit "$code"
