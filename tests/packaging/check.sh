#!/usr/bin/env bash
# The checks a desktop, AppStream, man and Debian make of the files in
# packaging/, run with the tools those systems use. Each mode fails on any
# error or warning the tool reports.
#
#   check.sh desktop FILE.desktop
#   check.sh metainfo FILE.metainfo.xml
#   check.sh manpage FILE.1
#   check.sh package BUILD_DIR WORK_DIR APP_ID VERSION
#   check.sh lintian WORK_DIR
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command that must succeed without printing anything.
silent() {
  local out
  if ! out=$("$@" 2>&1) || [ -n "$out" ]; then
    printf '%s\n' "$out"
    fail "$*"
  fi
}

mode=$1
shift
case $mode in
  desktop)
    silent desktop-file-validate "$1"
    ;;

  metainfo)
    # Infos are allowed (the placeholder domain is no known top-level
    # domain); errors and warnings are not.
    out=$(appstreamcli validate --no-net "$1" 2>&1) || { printf '%s\n' "$out"; fail appstreamcli; }
    printf '%s\n' "$out"
    if grep -E '^(E|W):' <<<"$out" >/dev/null; then fail "appstreamcli reported an error or warning"; fi
    ;;

  manpage)
    silent mandoc -T lint -W style "$1"
    silent groff -man -ww -z "$1"
    ;;

  package)
    build=$1 work=$2 id=$3 version=$4
    rm -rf "$work"
    mkdir -p "$work/home"

    # Installing into a prefix writes under it and nowhere else.
    cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
    while read -r path; do
      case $path in
        "$work/prefix/"*) ;;
        *) fail "installed outside the prefix: $path" ;;
      esac
    done <"$build/install_manifest.txt"
    for f in bin/orbivane share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
             share/icons/hicolor/256x256/apps/$id.png share/icons/hicolor/128x128/apps/$id.png \
             share/icons/hicolor/64x64/apps/$id.png share/man/man1/orbivane.1.gz \
             share/doc/orbivane/copyright; do
      [ -f "$work/prefix/$f" ] || fail "not installed: $f"
    done

    # The package, from the same build tree.
    (cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" || { cat "$work/cpack.log"; fail cpack; }
    deb=$(echo "$work"/cpack/orbivane_"$version"_*.deb)
    [ -f "$deb" ] || fail "no package orbivane_${version}_*.deb"
    dpkg-deb --info "$deb" | tee "$work/info.txt"
    depends=$(sed -n 's/^ Depends: //p' "$work/info.txt")
    recommends=$(sed -n 's/^ Recommends: //p' "$work/info.txt")
    # Computed from the linked libraries, and the ones named by hand.
    for p in libsdl2-2.0-0 libfftw3-single3 libcurl4 libc6 fonts-dejavu-core fonts-symbola libgl1; do
      grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p"
    done
    for p in librtlsdr0 libairspy0; do
      grep -Eq "(^|, )$p( |,|$)" <<<"$recommends" || fail "Recommends lacks $p"
    done
    if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/'; then fail "files outside /usr"; fi

    # The unpacked program runs from where it lies.
    dpkg-deb -x "$deb" "$work/root"
    run() {
      env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
        XDG_CACHE_HOME="$work/home/cache" ORBIVANE_TILE_URL=http://127.0.0.1:9 \
        ORBIVANE_GEOCODER_URL=http://127.0.0.1:9 "$work/root/usr/bin/orbivane" "$@"
    }
    [ "$(run --version)" = "Orbivane $version" ] || fail "--version printed '$(run --version)'"
    pointing=$(run --pointing 52.5,13.4) || fail "--pointing failed"
    printf '%s\n' "$pointing"
    grep -q '^best channel 0$' <<<"$pointing" || fail "--pointing 52.5,13.4 names no best channel"
    cp "$deb" "$work/orbivane.deb"
    ;;

  lintian)
    work=$1
    lintian --fail-on error --display-info "$work/orbivane.deb" 2>&1 | grep -v 'running with root privileges'
    exit "${PIPESTATUS[0]}"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
