#!/usr/bin/env bash
# Installs the engine as a systemd service, and updates an installed one: run it again after an update. As root:
#
#   scripts/install-service.sh [--program PATH] [--leap-seconds-list FILE] [--root DIR [--user NAME]]
#
# It builds the release build (as run.sh does, as the owner of this repository's clone, which then holds nothing of
# root's) unless --program names a trelmar program built already, creates the system user trelmar if it is missing,
# lays out /opt/trelmar without running the engine, lays out the leap-second table (from --leap-seconds-list, by
# default tzdata's list, as run.sh does), installs the unit in /etc/systemd/system and, where systemd runs the
# machine, reloads it and enables the service; a service that runs is restarted on the new program. Configurations,
# state files, logs and the event store are kept. Relative paths are taken from the folder it is run in.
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
# right of other users from what the service's user owns there, so that a layout made otherwise comes right too. The
# engine's state files beside the program that an engine run as root left there are given to the service's user.
# Nothing of several links changes hands: a hard link is one more name of a file elsewhere (root's, for one), which
# would change hands with it; such a file is named, and the install ends. An earlier layout (one whose program folder
# is not root's among them) is put right only while nothing runs as that user: where systemd runs the machine, the
# service is stopped for it in any state but inactive, and one that ran, or was about to, is started again whatever
# way the install ends.
#
# --root DIR lays everything out below DIR instead of / (an image, a test); systemctl is not run then. --user NAME
# names the service's user and group in place of trelmar, for such a root only: the unit runs as trelmar.
# TRELMAR_SYSTEMCTL names a program that the install runs in place of systemctl, also for such a root (a test's).
set -euo pipefail
caller=$PWD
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
# The paths given are the caller's.
for path in program root leap_seconds_list; do
    if [[ -n ${!path} && ${!path} != /* ]]; then printf -v "$path" '%s' "$caller/${!path}"; fi
done
if [[ -n $root ]]; then
    [[ -d $root ]] || fail "--root $root is not a directory"
    root=$(realpath "$root")
    [[ $root != / ]] || root=""
fi
[[ -n $root || $user == trelmar ]] || fail "--user is for a layout below --root: the unit runs as trelmar"
umask 022
# systemctl, where systemd runs the machine that the layout is for.
systemctl=${TRELMAR_SYSTEMCTL:-}
if [[ -z $systemctl && -z $root && -d /run/systemd/system ]]; then systemctl=systemctl; fi

# The release build is the clone's: its owner builds it, with the owner's home for the compiler's cache, so that the
# clone holds nothing of root's afterwards and the owner's own builds go on.
build_as_owner() {
    local uid entry owner group home foreign
    uid=$(stat -c %u .)
    ((uid != 0)) || { build_release; return; }
    entry=$(getent passwd "$uid") || fail "$PWD belongs to uid $uid, which has no account here: build the release" \
        "build as its owner and give --program"
    IFS=: read -r owner _ _ group _ home _ <<<"$entry"
    foreign=$(find "$release_build" ! -user "$owner" -print -quit 2>/dev/null || true)
    [[ -z $foreign ]] || fail "$foreign in the release build is not $owner's, whose clone this is (an earlier install" \
        "built it as root): remove $PWD/$release_build and run again"
    build_release setpriv --reuid="$uid" --regid="$group" --init-groups -- \
        env HOME="$home" USER="$owner" LOGNAME="$owner"
}

if [[ -n $program ]]; then
    [[ -f $program && -x $program ]] || fail "--program $program is not an executable file"
else
    build_as_owner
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

# Whether the folder, or anything below it, is not the owner's.
holds_others() { [[ -n $(find "$1" ! -user "$2" -print -quit) ]]; }

# An earlier layout made otherwise: a program folder that is not root's (its owner may rename what is in it), what
# the engine only reads given to the service's user, or something of another user's in what the engine writes.
# Root's commands that put it right walk those folders, which the user could change meanwhile: nothing may run as the
# user then, so the service is stopped first.
earlier_layout() {
    local folder
    [[ -d $opt && ! -L $opt && $(stat -c %u "$opt") != 0 ]] && return
    [[ -d $opt/Common && ! -L $opt/Common ]] && holds_others "$opt/Common" root && return
    for folder in Resources Configurations Log; do
        [[ -d $opt/$folder && ! -L $opt/$folder ]] && holds_others "$opt/$folder" "$user" && return
    done
    return 1
}

# Gives what find lists (its arguments) to the owner, following no link. A file of several links is one more name of
# a file elsewhere, which would change hands with it (a hard link that the service's user made to a file of root's):
# it is named, and nothing changes hands. The walk that hands over takes files of one link only, so that a link made
# after the check changes no hands either.
hand_over() {
    local owner=$1 linked
    shift
    linked=$(find "$@" ! -type d -links +1 -print -quit)
    [[ -z $linked ]] || fail "$linked has several links (one more name of a file elsewhere, which would change hands" \
        "with it): move it away and run again"
    find "$@" \( -type d -o -links 1 \) -exec chown -h "$owner" {} +
}

# The service, while root puts an earlier layout right. It is stopped in any state but inactive: a unit that waits to
# restart after a failure (activating) runs no process, and systemd would start it meanwhile. One that ran, or was
# about to, is started again on every way out.
service_state() { "$systemctl" is-active trelmar || true; }
runs() { case $1 in active | reloading | activating) return 0 ;; esac; return 1; }
stopped=0
stop_service() {
    local state
    [[ -n $systemctl ]] || return 0
    state=$(service_state)
    [[ $state != inactive ]] || return 0
    "$systemctl" stop trelmar
    if runs "$state"; then
        stopped=1
        echo "Stopped the service trelmar ($state) to put the earlier layout right; it starts again however the" \
            "install ends"
    else
        echo "Stopped the service trelmar ($state) to put the earlier layout right"
    fi
}
start_again() {
    ((stopped)) || return 0
    stopped=0
    "$systemctl" start trelmar || { echo "install-service.sh: the service trelmar did not start again" >&2; return 1; }
    echo "Started the service trelmar again$1"
}

# On every way out: what was staged goes, and a service stopped here starts again.
staged=""
copies=""
finish() {
    [[ -z $staged ]] || rm -f "$staged"
    [[ -z $copies ]] || rm -rf "$copies"
    start_again ", after the install failed" || true
}
trap finish EXIT

# The processes that run as the service's user, by their real or effective user id.
user_processes() {
    local uid status key real effective rest pid
    uid=$(id -u "$user")
    for status in /proc/[0-9]*/status; do
        while read -r key real effective rest; do
            [[ $key == Uid: ]] || continue
            if [[ $real == "$uid" || $effective == "$uid" ]]; then
                pid=${status#/proc/}
                printf '%s ' "${pid%/status}"
            fi
            break
        done 2>/dev/null <"$status" || true
    done
}
if earlier_layout; then
    stop_service
    running=$(user_processes)
    [[ -z $running ]] || fail "processes of the user $user still run (${running% }): an earlier layout is put right" \
        "only while nothing runs as $user; stop them (systemctl stop trelmar) and run again"
fi

mkdir -p "$root/opt" "$unit_directory"
lay_out_directory "$opt" "root:$user" 1770
lay_out_directory "$opt/Common" "root:$user" 0750
# What the engine only reads is root's, also where an earlier layout gave it to the service's user.
if holds_others "$opt/Common" root; then
    hand_over "root:$user" "$opt/Common"
    chmod -R g-w,o-rwx "$opt/Common"
fi

# The program goes in whole: a running service keeps the one it started until it restarts.
[[ ! -d $opt/trelmar || -L $opt/trelmar ]] || fail "$opt/trelmar is a directory: move it away and run again"
staged=$(mktemp "$opt/.trelmar.XXXXXX")
cp "$program" "$staged"
chown "root:$user" "$staged"
chmod 0750 "$staged"
mv -fT "$staged" "$opt/trelmar"
staged=""
echo "Installed $opt/trelmar from $program"

# The engine's state files that an engine run as root left beside the program: the service could neither write nor
# replace them (the sticky bit). Nothing else there changes hands; root's files there cannot be replaced meanwhile.
state_files=()
for database in Tides.db SDZ4.db; do
    for suffix in "" -journal -wal -shm; do state_files+=(-o -name "$database$suffix"); done
done
hand_over "$user:$user" "$opt" -mindepth 1 -maxdepth 1 -type f -user root \( "${state_files[@]:1}" \)

# The folders the engine writes. One that holds what another user owns (an earlier layout made by root) is handed
# over whole.
for folder in Resources Configurations Log; do
    lay_out_directory "$opt/$folder" "$user:$user" 0750
    if holds_others "$opt/$folder" "$user"; then hand_over "$user:$user" "$opt/$folder"; fi
done
as_user mkdir -p "$opt/Log/Trace" "$opt/Log/Archive" "$opt/Log/Data"

# The leap-second table is laid out by the service's user too, with a copy of the script that it may read wherever
# this repository lies, and of the list when it may not read that. The copies are for the service's group only.
copies=$(mktemp -d)
chgrp "$user" "$copies"
chmod 0750 "$copies"
install -o root -g "$user" -m 0640 "$leap_seconds_script" "$copies/leap-seconds.sh"
leap_seconds_script=$copies/leap-seconds.sh
# The list named is copied only as the file itself, of one link: another user who may change the folder it lies in
# could point a link at any file of root's. It is copied as it is, never through a link, and readable for root alone
# until it is known to be no link.
copy_list() {
    local copy=$copies/leap-seconds.list
    [[ ! -L $leap_seconds_list ]] || fail "--leap-seconds-list $leap_seconds_list is a link: name the file itself"
    [[ -f $leap_seconds_list && $(stat -c %h -- "$leap_seconds_list") == 1 ]] ||
        fail "--leap-seconds-list $leap_seconds_list is not a file of one link: copy the list in by hand, name the copy"
    (umask 077 && cp --no-dereference -- "$leap_seconds_list" "$copy")
    [[ ! -L $copy && -f $copy ]] || fail "--leap-seconds-list $leap_seconds_list is a link: name the file itself"
    chown "root:$user" "$copy"
    chmod 0640 "$copy"
    leap_seconds_list=$copy
}
if [[ -e $leap_seconds_list || -L $leap_seconds_list ]] && ! as_user test -r "$leap_seconds_list"; then copy_list; fi
lay_out_leap_seconds "$opt/Resources/LeapSeconds.lsf" as_user
rm -rf "$copies"
copies=""

as_user find "$opt" -mindepth 1 -maxdepth 1 -user "$user" -type f -perm /g=w,o=rwx -exec chmod g-w,o-rwx {} +
as_user find "$opt/Resources" "$opt/Configurations" "$opt/Log" -user "$user" ! -type l -perm /g=w,o=rwx \
    -exec chmod g-w,o-rwx {} +

install -o root -g root -m 0644 packaging/trelmar.service "$unit_directory/trelmar.service"
echo "Installed $unit_directory/trelmar.service"

if [[ -n $systemctl ]]; then
    "$systemctl" daemon-reload
    "$systemctl" enable trelmar
    if ((stopped)); then
        start_again ", on the new program"
    elif runs "$(service_state)"; then
        "$systemctl" restart trelmar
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
