#!/usr/bin/env bash
# Cross-builds the plug-in DLL for 64-bit Windows and checks that its export
# table holds exactly the one entry point under its plain name. Where wine is
# installed, a small Windows host also loads the DLL and registers it.
# Exits 77 (skipped) where the cross tools are missing.
#
# usage: check_windows_plugin.sh <source folder> <work folder> <cmake> <generator>
set -euo pipefail

source_dir=$1
work_dir=$2
cmake_command=$3
generator=$4
entry=TavriMeasurementCommonPluginCApiRegisterWithRegistrar

for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (Debian package mingw-w64)"
    exit 77
  fi
done

here=$(cd "$(dirname "$0")" && pwd)
"$cmake_command" -S "$here" -B "$work_dir" -G "$generator" \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DTAVRI_SOURCE_DIR="$source_dir" >"$work_dir.configure.log" 2>&1 \
  || { cat "$work_dir.configure.log"; echo "FAILED: configuring the Windows cross build"; exit 1; }
"$cmake_command" --build "$work_dir" \
  || { echo "FAILED: building the Windows cross build"; exit 1; }

dll=$work_dir/bin/tavri_measurement_common_plugin.dll
# The names of the export table, one a line.
exports=$(x86_64-w64-mingw32-objdump -p "$dll" \
  | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
  | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
if [ "$exports" != "$entry" ]; then
  echo "FAILED: the DLL must export exactly $entry, it exports:"
  echo "${exports:-(nothing)}"
  exit 1
fi
echo "the DLL exports exactly $entry"

# Debian's wine64 package puts its loader outside PATH.
wine_command=$(command -v wine || command -v wine64 || true)
if [ -z "$wine_command" ] && [ -x /usr/lib/wine/wine64 ]; then
  wine_command=/usr/lib/wine/wine64
fi
if [ -z "$wine_command" ]; then
  echo "wine is not installed: the run of the Windows host is skipped"
  exit 0
fi
# A prefix of its own, so the run neither reads nor changes the user's.
export WINEPREFIX="$work_dir/wineprefix"
WINEDEBUG=-all timeout 120 "$wine_command" "$work_dir/bin/windows_plugin_host.exe" \
  || { echo "FAILED: the Windows host could not register the plug-in"; exit 1; }
