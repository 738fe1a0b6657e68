#!/usr/bin/env bash
# Builds the program's Debian package, tavri_<version>_<arch>.deb, in the build folder: the
# program and its plug-in libraries in /usr/lib/tavri (found through the program's run path),
# the command /usr/bin/tavri, the desktop file and the icon. Its Depends come from the binaries
# (dpkg-shlibdeps) and from what the program loads at run time. lintian checks it when it is
# installed; an error there fails the script.
#
#   tools/package.sh [--no-build] [--no-lintian] [--output DIR] [cmake options...]
#
# --no-build    package the build as it is (no install script, no configure, no build)
# --no-lintian  leave the check out
# --output DIR  the folder the package goes to (default: the build folder)
# Other options go to the configure step, for example a release's signing key:
#   tools/package.sh -DTAVRI_UPDATE_PUBLIC_KEY=<base64 of the public key>
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

build=${TAVRI_BUILD_DIR:-build}
do_build=1
do_lintian=1
output=
cmake_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --no-lintian) do_lintian=0 ;;
    --output) output=${2:?--output needs a folder}; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -D*) cmake_options+=("$1") ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$do_build" -eq 1 ]; then
  bash tools/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_options[@]}" >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target tavri_app tavri_app_native_plugins
elif [ ${#cmake_options[@]} -gt 0 ]; then
  echo "package.sh: cmake options need a build; drop --no-build" >&2
  exit 2
fi
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "package.sh: $tool is missing (bash tools/install-deps.sh installs it)" >&2
    exit 3
  fi
done
if [ ! -x "$build/src/tavri_app/tavri_app" ]; then
  echo "package.sh: $build/src/tavri_app/tavri_app is not built; run without --no-build" >&2
  exit 3
fi
build=$(cd "$build" && pwd)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
update_key=$(cache_value TAVRI_UPDATE_PUBLIC_KEY)
arch=$(dpkg --print-architecture)
output=${output:-$build}
mkdir -p "$output"
package="$(cd "$output" && pwd)/tavri_${version}_${arch}.deb"

umask 022
stage=$(mktemp -d "${TMPDIR:-/tmp}/tavri-package-XXXXXX")
trap 'rm -rf "$stage"' EXIT
root="$stage/tavri"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
private="$root/usr/lib/tavri"

# As Debian's own packages are stripped: the debug information stays in the build.
for file in "$private"/*; do
  case "$file" in
    *.so) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file" ;;
    *) strip --remove-section=.comment --remove-section=.note "$file" ;;
  esac
done

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || date +%s)}
doc="$root/usr/share/doc/tavri"
mkdir -p "$doc"
gzip -9n "$root/usr/share/man/man1/tavri.1"
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tavri
Upstream-Contact: Quorel <tavri@quorel.org>

Files: *
Copyright: $(date -u -d "@$epoch" +%Y) Quorel
License: proprietary
 Licença limitada, não exclusiva e intransferível, somente para uso pessoal e
 não comercial. Não é permitido modificar, redistribuir nem fazer engenharia
 reversa do aplicativo. Os termos de uso completos estão no aplicativo, em
 "Termos de uso".
EOF
{
  echo "tavri ($version) stable; urgency=medium"
  echo
  echo "  * Versão $version."
  echo
  echo " -- Quorel <tavri@quorel.org>  $(LC_ALL=C date -u -R -d "@$epoch")"
} | gzip -9n >"$doc/changelog.gz"
chmod -R u=rwX,go=rX "$root"

# dpkg-shlibdeps reads the source's control file and takes the folder holding DEBIAN as the
# package's own, whose libraries (the private ones) it leaves out.
mkdir -p "$root/DEBIAN" "$stage/debian"
printf 'Source: tavri\n\nPackage: tavri\nArchitecture: any\n' >"$stage/debian/control"
binaries=()
for file in "$private"/*; do binaries+=(-e"${file#"$stage"/}"); done
shlibs=$(cd "$stage" && dpkg-shlibdeps -O "${binaries[@]}")
shlibs=${shlibs#shlibs:Depends=}
# Loaded at run time, so no binary names them: the positioning plug-ins (the system's location
# service and the NMEA replay), the typefaces, the desktop's handlers (links, mail, the
# update's package) and the gateway's ping. Qt's own texts in Portuguese are built into the
# program. The videos' media library and the window on a Wayland session without XWayland are
# optional.
runtime="libqt6positioning6-plugins, fonts-inter, fonts-dejavu-core, xdg-utils, iputils-ping"
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: tavri
Version: $version
Architecture: $arch
Maintainer: Quorel <tavri@quorel.org>
Installed-Size: $size
Depends: $shlibs, $runtime
Recommends: libmpv2, qt6-wayland
Section: net
Priority: optional
Homepage: https://tavri.quorel.org/
Description: mede a qualidade da sua conexão com a internet
 O Tavri mede a latência, o jitter, a perda de pacotes e as velocidades de
 download e upload da sua conexão contra os servidores de medição da Quorel,
 verifica o resolvedor de nomes do sistema e guarda o histórico de cada
 medição, com o mapa dos lugares onde foi feita.
EOF
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >/dev/null
echo "package.sh: package: $package"
echo "package.sh: Depends: $shlibs, $runtime"
if [ -n "$update_key" ]; then
  echo "package.sh: update key: $update_key"
else
  echo "package.sh: update key: none (this package checks for no update; a release configures with -DTAVRI_UPDATE_PUBLIC_KEY)"
fi

if [ "$do_lintian" -eq 1 ]; then
  if command -v lintian >/dev/null; then
    echo "package.sh: lintian:"
    lintian --display-info --fail-on error "$package"
    echo "package.sh: lintian found no error"
  else
    echo "package.sh: lintian is not installed; the package is not checked"
  fi
fi
