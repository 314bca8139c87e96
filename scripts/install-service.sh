#!/usr/bin/env bash
# Installs the engine as a systemd service, and updates an installed one: run it again after an update. As root:
#
#   scripts/install-service.sh [--program PATH] [--leap-seconds-list FILE] [--root DIR [--user NAME]]
#
# It builds the release build (as run.sh does) unless --program names a trelmar program built already, creates the
# system user trelmar if it is missing, lays out /opt/trelmar without running the engine, lays out the leap-second
# table (from --leap-seconds-list, by default tzdata's list, as run.sh does), installs the unit in
# /etc/systemd/system and, where systemd runs the machine, reloads it and enables the service; a service that runs
# is restarted on the new program. Configurations, state files, logs and the event store are kept.
#
# The service's user owns only what the engine writes; the program it runs is root's:
#
#   /opt/trelmar                 root:trelmar     1770  the engine creates Tides.db and SDZ4.db (with their SQLite
#                                                       journals) beside the program; the sticky bit keeps it from
#                                                       removing or replacing what it does not own
#   /opt/trelmar/trelmar         root:trelmar     0750
#   /opt/trelmar/Common          root:trelmar     0750  read only
#   /opt/trelmar/Resources       trelmar:trelmar  0750  state files replaced whole, the leap-second table (0640)
#   /opt/trelmar/Configurations  trelmar:trelmar  0750  saved configurations
#   /opt/trelmar/Log             trelmar:trelmar  0750  Trace/, Archive/, Data/ (0750), Events.db
#   /etc/systemd/system/trelmar.service  root:root  0644
#
# Files the engine creates get 0640 and folders 0750 (the unit's UMask=0027); a rerun takes group write and every
# right of other users from what the service's user owns there, so that a layout made otherwise comes right too.
#
# --root DIR lays everything out below DIR instead of / (an image, a test); systemctl is not run then. --user NAME
# names the service's user and group in place of trelmar, for such a root only: the unit runs as trelmar.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/install-service.sh [--program PATH] [--leap-seconds-list FILE] [--root DIR [--user NAME]]" >&2
    exit 2
}
fail() {
    echo "install-service.sh: $*" >&2
    exit 1
}

# shellcheck source=scripts/release-build.sh
source scripts/release-build.sh

program=""
root=""
user=trelmar
while (($#)); do
    case $1 in
    --program) (($# >= 2)) || usage; program=$2; shift 2 ;;
    --leap-seconds-list) (($# >= 2)) || usage; leap_seconds_list=$2; shift 2 ;;
    --root) (($# >= 2)) || usage; root=$2; shift 2 ;;
    --user) (($# >= 2)) || usage; user=$2; shift 2 ;;
    *) usage ;;
    esac
done
((EUID == 0)) || fail "run it as root: it creates a system user and installs below /opt and /etc"
if [[ -n $root ]]; then
    [[ -d $root ]] || fail "--root $root is not a directory"
    root=$(realpath "$root")
    [[ $root != / ]] || root=""
fi
[[ -n $root || $user == trelmar ]] || fail "--user is for a layout below --root: the unit runs as trelmar"
umask 022

if [[ -n $program ]]; then
    [[ -f $program && -x $program ]] || fail "--program $program is not an executable file"
else
    build_release
    program=$release_program
    [[ -x $program ]] || fail "the release build has no trelmar program"
fi

opt=$root/opt/trelmar
unit_directory=$root/etc/systemd/system

if ! getent passwd "$user" >/dev/null; then
    groups=()
    # The group of the serial devices, which the unit adds as well: a command run as the user sees what the
    # service sees.
    if getent group dialout >/dev/null; then groups=(--groups dialout); fi
    useradd --system --user-group "${groups[@]}" --home-dir "$opt" --no-create-home --shell /usr/sbin/nologin "$user"
    echo "Created the system user $user"
fi
getent group "$user" >/dev/null || fail "the user $user has no group of its own, $user"

# Runs a command as the service's user, with the service's file-creation mask: what it lays out in the folders that
# the user owns is laid out by the user, so that nothing there can lead a command of root's elsewhere.
as_user() {
    (cd / && umask 0027 && exec setpriv --reuid="$user" --regid="$user" --init-groups -- "$@")
}

# A folder of the layout: a real directory (never a link, nor a file that something else left there) with the given
# owner and mode. The mode of a folder that the service's user gets is set by that user: it could put a link in the
# folder's place at any time.
lay_out_directory() {
    local path=$1 owner=$2 mode=$3
    [[ ! -L $path ]] || fail "$path is a link: move it away and run again"
    [[ ! -e $path || -d $path ]] || fail "$path is not a directory: move it away and run again"
    [[ -d $path ]] || mkdir "$path"
    chown -h "$owner" "$path"
    # Put there meanwhile.
    [[ ! -L $path ]] || fail "$path is a link: move it away and run again"
    if [[ $owner == root:* ]]; then chmod "$mode" "$path"; else as_user chmod "$mode" "$path"; fi
}

mkdir -p "$root/opt" "$unit_directory"
lay_out_directory "$opt" "root:$user" 1770
lay_out_directory "$opt/Common" "root:$user" 0750
# What the engine only reads is root's, also where an earlier layout gave it to the service's user.
if [[ -n $(find "$opt/Common" ! -user root -print -quit) ]]; then
    chown -hR "root:$user" "$opt/Common"
    chmod -R g-w,o-rwx "$opt/Common"
fi

# The program goes in whole: a running service keeps the one it started until it restarts.
[[ ! -d $opt/trelmar || -L $opt/trelmar ]] || fail "$opt/trelmar is a directory: move it away and run again"
staged=$(mktemp "$opt/.trelmar.XXXXXX")
trap 'rm -f "$staged"' EXIT
cp "$program" "$staged"
chown "root:$user" "$staged"
chmod 0750 "$staged"
mv -fT "$staged" "$opt/trelmar"
trap - EXIT
echo "Installed $opt/trelmar from $program"

# The folders the engine writes. One that another user owns (an earlier layout made by root) is handed over whole;
# links in it are not followed.
for folder in Resources Configurations Log; do
    lay_out_directory "$opt/$folder" "$user:$user" 0750
    if [[ -n $(find "$opt/$folder" ! -user "$user" -print -quit) ]]; then chown -hR "$user:$user" "$opt/$folder"; fi
done
as_user mkdir -p "$opt/Log/Trace" "$opt/Log/Archive" "$opt/Log/Data"

# The leap-second table is laid out by the service's user too, with a copy of the script that it may read wherever
# this repository lies (and of the list, when it may not read that).
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
chmod 0755 "$copies"
cp "$leap_seconds_script" "$copies/leap-seconds.sh"
leap_seconds_script=$copies/leap-seconds.sh
if [[ -f $leap_seconds_list ]] && ! as_user test -r "$leap_seconds_list"; then
    cp "$leap_seconds_list" "$copies/leap-seconds.list"
    leap_seconds_list=$copies/leap-seconds.list
fi
lay_out_leap_seconds "$opt/Resources/LeapSeconds.lsf" as_user
rm -rf "$copies"
trap - EXIT

as_user find "$opt" -mindepth 1 -maxdepth 1 -user "$user" -type f -perm /g=w,o=rwx -exec chmod g-w,o-rwx {} +
as_user find "$opt/Resources" "$opt/Configurations" "$opt/Log" -user "$user" ! -type l -perm /g=w,o=rwx \
    -exec chmod g-w,o-rwx {} +

install -o root -g root -m 0644 packaging/trelmar.service "$unit_directory/trelmar.service"
echo "Installed $unit_directory/trelmar.service"

if [[ -z $root && -d /run/systemd/system ]]; then
    systemctl daemon-reload
    systemctl enable trelmar
    if systemctl is-active --quiet trelmar; then
        systemctl restart trelmar
        echo "Restarted the service trelmar on the new program"
    else
        echo "The service trelmar starts at boot; systemctl start trelmar starts it now"
    fi
else
    if [[ -n $root ]]; then echo "Laid out below $root: where systemd runs it, run"; else
        echo "systemd does not run this machine: where it does, run"
    fi
    echo "  systemctl daemon-reload && systemctl enable --now trelmar"
    echo "(after an update: systemctl daemon-reload && systemctl restart trelmar)"
fi
