#!/usr/bin/env bash
# package_test.sh BUILD_DIR VERSION: makes the Debian package from BUILD_DIR, unpacks it into a
# fresh folder and runs both programs from there; checks what a desktop reads from it.
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d /tmp/tw-pkg.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack"; }
debs=("$scratch"/out/twinhollow_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}

# Dependencies come from dpkg-shlibdeps, plus the QML modules it cannot see and the font with
# the panel's weights.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6core6 libqt6quick6 libssl3 libavahi-client3 libsecret-1-0 qml6-module-qtquick fonts-inter; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/twinhollow usr/bin/twinhollowctl \
  usr/share/applications/org.twinhollow.Twinhollow.desktop \
  usr/share/metainfo/org.twinhollow.Twinhollow.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/org.twinhollow.Twinhollow.svg \
  usr/share/icons/hicolor/16x16/apps/org.twinhollow.Twinhollow.png \
  usr/share/icons/hicolor/256x256/apps/org.twinhollow.Twinhollow.png \
  usr/share/man/man1/twinhollow.1.gz usr/share/man/man1/twinhollowctl.1.gz \
  usr/share/bash-completion/completions/twinhollowctl \
  usr/share/zsh/vendor-completions/_twinhollowctl \
  usr/share/fish/vendor_completions.d/twinhollowctl.fish \
  usr/lib/systemd/user/twinhollow.service \
  usr/share/dbus-1/services/org.twinhollow.Twinhollow.service \
  usr/share/twinhollow/help/permissions.html usr/share/twinhollow/help/permissions.de.html \
  usr/share/doc/twinhollow/copyright usr/share/doc/twinhollow/changelog.gz; do
  [ -s "$root/$f" ] || fail "missing $f"
done

# The panel is a module of its own, loaded at its first opening from next to the program's
# library directory; the program itself links neither Qt Quick nor Qt QML.
mapfile -t modules < <(find "$root/usr/lib" -path '*/twinhollow/twinhollow-panel.so')
[ ${#modules[@]} -eq 1 ] || fail "expected one panel module, found: ${modules[*]}"
file -b "${modules[0]}" | grep -q ', stripped' || fail "the panel module is not stripped"
readelf -d "${modules[0]}" | grep -q 'NEEDED.*libQt6Quick' || fail "the panel module lacks Qt Quick"
if readelf -d "$root/usr/bin/twinhollow" | grep -Eq 'NEEDED.*libQt6(Quick|Qml)'; then
  fail "the program links Qt Quick or Qt QML itself"
fi

for b in twinhollow twinhollowctl; do
  file -b "$root/usr/bin/$b" | grep -q ', stripped' || fail "$b is not stripped"
  # No display and no session bus: the flags must not need either.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$root/usr/bin/$b" --version) || fail "$b --version exited $?"
  [ "$out" = "$b $version" ] || fail "$b --version printed '$out'"
done

# The translations travel inside the program.
out=$(LANGUAGE=de "$root/usr/bin/twinhollow" --help | sed -n 1p)
[ "$out" = "Aufruf: twinhollow [--no-tray] [--verbose]" ] || fail "the packaged program speaks no German: '$out'"

# The unit and the activation file start the installed program.
grep -qx 'ExecStart=/usr/bin/twinhollow --no-tray' "$root/usr/lib/systemd/user/twinhollow.service" ||
  fail "the unit does not start /usr/bin/twinhollow"
grep -qx 'Exec=/usr/bin/twinhollow --no-tray' \
  "$root/usr/share/dbus-1/services/org.twinhollow.Twinhollow.service" ||
  fail "the D-Bus service does not start /usr/bin/twinhollow"
grep -qx 'Name=org.twinhollow.Twinhollow' \
  "$root/usr/share/dbus-1/services/org.twinhollow.Twinhollow.service" ||
  fail "the D-Bus service has the wrong name"

desktop-file-validate "$root/usr/share/applications/org.twinhollow.Twinhollow.desktop" ||
  fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.twinhollow.Twinhollow.metainfo.xml" ||
  fail "metainfo"
for page in twinhollow twinhollowctl; do
  warnings=$(LC_ALL=C.UTF-8 man --warnings -l -Tutf8 "$root/usr/share/man/man1/$page.1.gz" 2>&1 \
    >/dev/null)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
done
# Errors fail; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" 2>/dev/null || fail "lintian"

# Completions, each in its own shell: words typed so far -> what is offered.
bash_completion=$root/usr/share/bash-completion/completions/twinhollowctl
fish_completion=$root/usr/share/fish/vendor_completions.d/twinhollowctl.fish
zsh -n "$root/usr/share/zsh/vendor-completions/_twinhollowctl" || fail "zsh completion"
while IFS='|' read -r line expected; do
  got=$(bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}; _twinhollowctl; echo "${COMPREPLY[*]}"' _ "$bash_completion" $line "")
  [ "$got" = "$expected" ] || fail "bash completion of '$line': '$got', not '$expected'"
  got=$(fish -c 'source $argv[1]; complete -C "$argv[2] " | string split -f1 \t | sort' \
    "$fish_completion" "$line" | tr '\n' ' ')
  want=$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "fish completion of '$line': '$got', not '$want'"
done <<'CASES'
twinhollowctl|status hosts pair mode unpair login notifications clipboard edge shortcut panel watch
twinhollowctl --json mode|separate this other
twinhollowctl pair|show join cancel
twinhollowctl --timeout 5 shortcut record|otherMac thisMac separate
twinhollowctl login|on off
twinhollowctl notifications|on off
twinhollowctl clipboard|on off primary
twinhollowctl clipboard primary|on off
twinhollowctl edge|on off left right above below
CASES
echo "package ok: $(basename "$deb")"
