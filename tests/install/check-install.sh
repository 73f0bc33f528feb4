#!/bin/sh
# Installs the build into a temporary prefix and checks what lands there, then
# packs a .deb and checks its control fields and contents.
#   check-install.sh <build-dir> <has-program: 1|0> <cmake> <cpack>
# Exit 77 (skipped) when everything checked passed but the program itself is
# not part of the build yet, so the program's own file could not be checked.
set -u
build=$1 has_program=$2 cmake=$3 cpack=$4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

icon_sizes="16 24 32 48 64 128 256"

# Width and height from a PNG's IHDR chunk, as "W H".
png_size() {
  [ "$(od -An -tx1 -N8 "$1" | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not-png"; return; }
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}

# --- cmake --install ---------------------------------------------------------
root=$tmp/root
if ! "$cmake" --install "$build" --prefix "$root" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install did not succeed (is the build complete?)"
  exit 1
fi

metainfo=share/metainfo/org.zandrel.lockbox.metainfo.xml
expected="share/applications/lockbox.desktop $metainfo bin/lockbox-cli share/man/man1/lockbox-cli.1"
for n in $icon_sizes; do
  expected="$expected share/icons/hicolor/${n}x${n}/apps/lockbox.png"
done
[ "$has_program" = 1 ] && expected="bin/lockbox $expected"

if [ "$has_program" = 1 ]; then
  exe=$root/bin/lockbox
  if [ -f "$exe" ] && [ -x "$exe" ] && [ "$(od -An -tx1 -N4 "$exe" | tr -d ' \n')" = 7f454c46 ]; then
    pass "bin/lockbox is an executable ELF file"
  else
    fail "bin/lockbox is missing, not executable, or not an ELF file"
  fi
fi

cli=$root/bin/lockbox-cli
if [ -x "$cli" ] && "$cli" --version >"$tmp/version.log" 2>&1 && grep -q '^lockbox-cli ' "$tmp/version.log"; then
  pass "bin/lockbox-cli runs"
else
  cat "$tmp/version.log" 2>/dev/null
  fail "bin/lockbox-cli is missing or does not run"
fi
if [ ! -f "$root/share/man/man1/lockbox-cli.1" ]; then
  fail "share/man/man1/lockbox-cli.1 is missing"
elif ! command -v man >/dev/null 2>&1; then
  pass "man is not installed: lockbox-cli.1 is there, not rendered"
elif man --warnings -l "$root/share/man/man1/lockbox-cli.1" 2>"$tmp/man.log" >/dev/null && [ ! -s "$tmp/man.log" ]; then
  pass "lockbox-cli.1 renders without warnings"
else
  cat "$tmp/man.log"
  fail "lockbox-cli.1 does not render cleanly"
fi

if [ ! -f "$root/$metainfo" ]; then
  fail "$metainfo is missing"
elif ! command -v appstreamcli >/dev/null 2>&1; then
  fail "appstreamcli is not installed (appstream; see scripts/install-deps)"
elif appstreamcli validate --no-net "$root/$metainfo" >"$tmp/appstream.log" 2>&1; then
  pass "the metainfo passes appstreamcli validate"
else
  cat "$tmp/appstream.log"
  fail "the metainfo does not validate"
fi

desktop=$root/share/applications/lockbox.desktop
if [ ! -f "$desktop" ]; then
  fail "share/applications/lockbox.desktop is missing"
else
  if ! command -v desktop-file-validate >/dev/null 2>&1; then
    fail "desktop-file-validate is not installed (desktop-file-utils; see scripts/install-deps)"
  elif desktop-file-validate "$desktop" >"$tmp/validate.log" 2>&1; then
    pass "lockbox.desktop passes desktop-file-validate"
  else
    cat "$tmp/validate.log"
    fail "lockbox.desktop does not validate"
  fi
  for line in "Type=Application" "Exec=lockbox" "Icon=lockbox" "Terminal=false" "Name=Zandrel密码箱"; do
    grep -qx "$line" "$desktop" || fail "lockbox.desktop lacks the line $line"
  done
fi

for n in $icon_sizes; do
  png=$root/share/icons/hicolor/${n}x${n}/apps/lockbox.png
  if [ ! -f "$png" ]; then
    fail "icon ${n}x${n} is missing"
  elif [ "$(png_size "$png")" != "$n $n" ]; then
    fail "icon ${n}x${n} is a $(png_size "$png") picture"
  fi
done
pass "icon sizes checked: $icon_sizes"

# Nothing else: no libraries, headers or test programs leak into the install.
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' $expected | sort)
if [ "$actual" = "$wanted" ]; then
  pass "the install holds exactly the expected files"
else
  echo "expected:"; echo "$wanted"; echo "installed:"; echo "$actual"
  fail "the install does not hold exactly the expected files"
fi

# --- cpack -G DEB ------------------------------------------------------------
if [ ! -f "$build/CPackConfig.cmake" ]; then
  fail "no CPackConfig.cmake in the build folder"
elif ! command -v dpkg-deb >/dev/null 2>&1; then
  fail "dpkg-deb is not installed"
elif ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  fail "cpack -G DEB did not succeed"
else
  deb=$(ls "$tmp"/pkg/*.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    fail "cpack made no .deb"
  else
    pass "cpack made $(basename "$deb")"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = lockbox ] || fail "package name is '$(field Package)', not lockbox"
    [ "$(field Section)" = utils ] || fail "section is '$(field Section)', not utils"
    echo "$(field Maintainer)" | grep -q '^[^<]*<[^@>]*@[^>]*>$' || fail "maintainer '$(field Maintainer)' is not a name and address"
    depends=$(field Depends)
    echo "Depends: $depends"
    for p in libqt6widgets6 libqt6gui6 libqt6dbus6 libqt6core6 qt6-qpa-plugins libjpeg62-turbo libfontconfig1 libcsv3 libsodium23 \
             fonts-arphic-uming fonts-arphic-ukai fonts-dejavu-core; do
      # a whole name: at the start or after ", ", followed by end, space or ","
      echo ", $depends," | grep -Eq ", $p( \([^)]*\))?," || fail "Depends lacks $p"
    done
    recommends=$(field Recommends)
    echo "Recommends: $recommends"
    for p in qt6-wayland fcitx5-frontend-qt6; do
      echo ", $recommends," | grep -Eq ", $p( \([^)]*\))?," || fail "Recommends lacks $p"
    done

    dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./||' >"$tmp/contents"
    for f in $expected; do
      grep -qx "usr/$f" "$tmp/contents" || fail "the .deb lacks /usr/$f"
    done
    pass "the .deb contents checked"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
if [ "$has_program" != 1 ]; then
  echo "SKIPPED: the program (target lockbox) is not part of this build; bin/lockbox not checked"
  exit 77
fi
echo "all checks passed"
