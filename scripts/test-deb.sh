#!/usr/bin/env bash
# The Debian package as a Debian user meets it: built, its contents and metadata
# checked, lintian, then installed with apt into a throwaway Debian root (debootstrap,
# kept in build/ between runs), where the installed programs run, the service's user
# exists and its unit is not enabled; the manual page read with man -l, the completion
# run in bash, the unit verified and scored by systemd-analyze; finally upgraded,
# removed and purged, with what the scripts ask of systemd. Booting systemd is beyond a CI machine: the unit is checked, not started.
# Prints one line a check; ends with "debian package: ok" or "debian package: FAILED".
#   scripts/test-deb.sh
set -u
cd "$(dirname "$0")/.."
root=$PWD
source scripts/checks.sh

echo "== building the Debian package"
cmake --preset native >/dev/null &&
    cmake --build --preset native -j"$(nproc)" --target packages >build/deb-build.log 2>&1 ||
    { tail -20 build/deb-build.log; bad "package build"; }
version=$(sed -n 's/^#define NIMLA_VERSION_TEXT "\(.*\)"/\1/p' build/native/generated/version.h)
deb=build/native/packages/nimla_${version}_amd64.deb
expect "made $deb" test -s "$deb"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/nimla-cli ./usr/bin/lusen-sim ./usr/share/man/man1/nimla-cli.1.gz \
    ./usr/share/man/man1/lusen-sim.1.gz ./usr/share/bash-completion/completions/nimla-cli \
    ./usr/share/doc/nimla/copyright ./usr/share/doc/nimla/changelog.gz \
    ./usr/share/doc/nimla/README.md.gz ./lib/systemd/system/nimla-mqtt.service \
    ./etc/default/nimla-mqtt ./lib/systemd/system/nimla-modbus.service \
    ./etc/default/nimla-modbus ./lib/systemd/system/nimla-web.service ./etc/default/nimla-web; do
    expect "the package holds $f" grep -qx "$f" <<<"$contents"
done
expect "version $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
for library in libmosquitto1 libmodbus5; do
    expect "the libraries' packages computed ($library among them)" \
        bash -c "dpkg-deb -f '$deb' Depends | grep -q '$library (>='"
done
for service in nimla-mqtt nimla-modbus nimla-web; do
    expect "/etc/default/$service is a conffile" \
        bash -c "dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./conffiles | grep -qx /etc/default/$service"
done
lintian --fail-on error "$deb" >build/lintian.log 2>&1 && ok "lintian reports no error" ||
    { cat build/lintian.log; bad "lintian reports no error"; }
grep -E '^[EW]:' build/lintian.log || true

# A throwaway Debian root: made once with debootstrap, copied fresh for each run.
base=build/debian-base
target=build/debian-root
if [ ! -f "$base/.nimla-ready" ]; then
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian \
        >build/debootstrap.log 2>&1 && touch "$base/.nimla-ready" ||
        { tail -20 build/debootstrap.log; bad "debootstrap"; }
fi
rm -rf "$target" && cp -a "$base" "$target"
cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$target/tmp/nimla.deb"
in_root() { chroot "$target" "$@"; }
export DEBIAN_FRONTEND=noninteractive
in_root apt-get update -qq >build/deb-install.log 2>&1
expect "apt installs it, with what it depends on" \
    in_root apt-get install -y -qq --no-install-recommends /tmp/nimla.deb
expect "the installed nimla-cli --version" \
    bash -c "chroot '$target' /usr/bin/nimla-cli --version | grep -qx 'nimla-cli $version'"
expect "the installed lusen-sim --help" bash -c "chroot '$target' /usr/bin/lusen-sim --help | grep -q '^Usage: lusen-sim'"
expect "a system user nimla in group dialout" bash -c "chroot '$target' id -nG nimla | grep -qw dialout"
for service in nimla-mqtt nimla-modbus nimla-web; do
    expect "the service $service is not enabled" \
        test ! -e "$target/etc/systemd/system/multi-user.target.wants/$service.service"
done

page=$(man -l "$target/usr/share/man/man1/nimla-cli.1.gz" 2>/dev/null)
for section in "SYNOPSIS" "EXIT STATUS" "CSV COLUMNS" "MQTT TOPICS" "MODBUS REGISTERS" "mqtt" \
    "modbus" "--password-file" "--listen" \
    "--reconnect" "Options of mqtt" "wait up to S seconds for the module to answer (default 3)" \
    "the first levels of every topic"; do
    expect "man nimla-cli tells of $section" grep -q -- "$section" <<<"$page"
done
# Every option of every command, with what it does: an option's line is followed by
# its text, indented.
for option in $(build/native/cli/nimla-cli --help | sed -n 's/^  \(--[a-z-]*\) .*/\1/p' | sort -u); do
    expect "man nimla-cli explains $option" \
        bash -c "grep -A1 -- '^ *$option' <<<\"\$1\" | grep -q '[a-z] [a-z]'" _ "$page"
done
expect "the usage line stands alone, not run into the next sentence" \
    bash -c "! grep -q 'OPTIONS\] *Works' <<<\"\$1\"" _ "$page"
expect "man -l lusen-sim" bash -c "man -l '$target/usr/share/man/man1/lusen-sim.1.gz' | grep -q -- --link"

# The completion as bash runs it: each command of --help, and each of mqtt's options.
complete_words() {  # the words typed so far, the last one being completed
    bash -c 'source /usr/share/bash-completion/bash_completion
        source "$0"
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _nimla_cli; echo "${COMPREPLY[*]}"' \
        "$target/usr/share/bash-completion/completions/nimla-cli" "$@"
}
expect "completion: nimla-cli mq<TAB> is mqtt" test "$(complete_words nimla-cli mq)" = "mqtt"
expect "completion: nimla-cli m<TAB> is mqtt or modbus" test "$(complete_words nimla-cli m)" = "mqtt modbus"
expect "completion: mqtt --discovery <TAB> is device or per-entity" \
    test "$(complete_words nimla-cli mqtt --discovery "")" = "device per-entity"
offers() { [[ " $1 " == *" $2 "* ]]; }
offered=$(complete_words nimla-cli "")
for command in $(build/native/cli/nimla-cli --help | sed -n 's/^  \([a-z]\+\) .*/\1/p'); do
    expect "completion offers the command $command" offers "$offered" "$command"
done
# A command's lines of --help: its own, then those indented below it.
help_of() { build/native/cli/nimla-cli --help | awk -v c="$1" '$1 == c && /^  [a-z]/ {on = 1; print; next} on && /^  [a-z-]/ {exit} on'; }
for command in mqtt modbus plot service; do
    offered=$(complete_words nimla-cli "$command" --)
    for option in $(help_of "$command" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        expect "completion offers $command $option" offers "$offered" "$option"
    done
done

# The units, against the installed program (systemd-analyze reads units of this machine).
for service in nimla-mqtt nimla-modbus nimla-web; do
    unit=$(mktemp -d)/$service.service
    sed "s#/usr/bin/nimla-cli#$root/$target/usr/bin/nimla-cli#" \
        "$target/lib/systemd/system/$service.service" >"$unit"
    systemd-analyze verify --man=no "$unit" >build/unit-verify.log 2>&1 &&
        ok "systemd-analyze verify $service" ||
        { cat build/unit-verify.log; bad "systemd-analyze verify $service"; }
    score=$(systemd-analyze security --offline=true "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for .*: \([0-9.]* [A-Z]*\).*/\1/p')
    echo "systemd-analyze security $service: exposure $score"
    expect "systemd-analyze security scores $service" test -n "$score"
    rm -rf "$(dirname "$unit")"
done

# The units through an upgrade, a removal and a purge. systemd does not run here: it
# is made to look as if it did (/run/systemd/system), and what the scripts ask of it
# (systemctl, deb-systemd-invoke) is written down instead of done.
mkdir -p "$target/run/systemd/system" "$target/usr/local/bin"
calls=$target/tmp/systemd-calls
for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>/tmp/systemd-calls\n' "$tool" >"$target/usr/local/bin/$tool"
    chmod 755 "$target/usr/local/bin/$tool"
done
called() { grep -qx -- "$1" "$calls"; }
# What systemctl enable nimla-mqtt makes.
wants=$target/etc/systemd/system/multi-user.target.wants
mkdir -p "$wants"
ln -sf /lib/systemd/system/nimla-mqtt.service "$wants/nimla-mqtt.service"
: >"$calls"
expect "dpkg -i upgrades it in place" in_root dpkg -i /tmp/nimla.deb
expect "upgraded: nimla-mqtt is still enabled" test -L "$wants/nimla-mqtt.service"
expect "upgraded: nimla-modbus is still not enabled" test ! -e "$wants/nimla-modbus.service"
expect "upgraded: systemd reloads the units" called "systemctl --system daemon-reload"
expect "upgraded: the services that run are restarted" \
    called "deb-systemd-invoke try-restart nimla-mqtt.service nimla-modbus.service nimla-web.service"

# Removed, a changed options file stays; purged, it goes, and the user with it.
echo '# an option of the operator' >>"$target/etc/default/nimla-mqtt"
echo '# an option of the operator' >>"$target/etc/default/nimla-modbus"
: >"$calls"
expect "dpkg -r removes it" in_root dpkg -r nimla
expect "removed: the services were stopped first" \
    called "deb-systemd-invoke stop nimla-mqtt.service nimla-modbus.service nimla-web.service"
expect "removed: what stays enabled is masked, so it starts nothing" \
    test "$(readlink "$target/etc/systemd/system/nimla-mqtt.service")" = /dev/null
expect "the program is gone" test ! -e "$target/usr/bin/nimla-cli"
expect "the changed /etc/default/nimla-mqtt stays" grep -q 'an option of the operator' "$target/etc/default/nimla-mqtt"
expect "the changed /etc/default/nimla-modbus stays" grep -q 'an option of the operator' "$target/etc/default/nimla-modbus"
purged=$(in_root dpkg -P nimla 2>&1)
expect "dpkg -P purges it" test $? -eq 0
expect "purged: said nothing but dpkg's own lines" \
    bash -c '! grep -v -e "^(Reading database" -e "^Removing nimla" -e "^Purging configuration files for nimla" <<<"$1" | grep -q .' _ "$purged"
expect "purged: the enable link is gone" test ! -e "$wants/nimla-mqtt.service" -a ! -L "$wants/nimla-mqtt.service"
expect "purged: the mask is gone" test ! -L "$target/etc/systemd/system/nimla-mqtt.service"
expect "purged: /etc/default/nimla-mqtt is gone" test ! -e "$target/etc/default/nimla-mqtt"
expect "purged: /etc/default/nimla-modbus is gone" test ! -e "$target/etc/default/nimla-modbus"
expect "purged: the user nimla is gone" bash -c "! chroot '$target' getent passwd nimla"
expect "purged: the group nimla is gone" bash -c "! chroot '$target' getent group nimla"

rm -rf "$target"
if [ $failures -eq 0 ]; then echo "debian package: ok"; else echo "debian package: FAILED ($failures)"; fi
[ $failures -eq 0 ]
