#!/usr/bin/env bash
# Installs the engine as a systemd service, and updates an installed one: run it again after an update. As root:
#
#   scripts/install-service.sh [--program PATH] [--leap-seconds-list FILE] [--root DIR [--user NAME]]
#
# It creates the system user trelmar if it is missing, builds the release build (as run.sh does, as the owner of this
# repository's clone, which then holds nothing of root's) unless --program names a trelmar program built already,
# lays out /opt/trelmar without running the engine, lays out the leap-second table (from --leap-seconds-list, by
# default tzdata's list, as run.sh does), installs the unit in /etc/systemd/system and, where systemd runs the
# machine, reloads it and enables the service; a service that runs is restarted on the new program. Configurations,
# state files, logs and the event store are kept. Relative paths are taken from the folder it is run in.
#
# The layout of /opt/trelmar is packaging/trelmar.tmpfiles.conf: each folder's owner and mode, and the putting right
# of all that the engine writes and of Common. The script lays it out as /etc/tmpfiles.d/trelmar.conf and applies it
# with systemd-tmpfiles, which systemd runs again at every boot. The service's user owns only what the engine writes;
# the program it runs is root's (root:trelmar 0750, in the folder root:trelmar 1770), and the unit
# /etc/systemd/system/trelmar.service root:root 0644. Root changes nothing below /opt/trelmar by a path that the
# service's user could lead elsewhere: systemd-tmpfiles acts through open descriptors, follows no link there and,
# where the kernel lets any user link any file (fs.protected_hardlinks=0), changes nothing of several links; the
# program is made ready in /opt and renamed into place; the leap-second table is laid out by the service's user, and
# what the folders of the layout hold is listed by that user too.
#
# Before the layout is applied, a file of several links in what it changes is named, and the install ends: a hard
# link is one more name of a file elsewhere (root's, for one), whose owner and mode would change with it. An earlier
# layout (a program folder that is not root's or not 1770, what the engine only reads given to the service's user or
# writable by its group, something of another user's in what the engine writes) is put right only while nothing runs
# as that user, since rights taken away reach no descriptor that a process holds open already: where systemd runs
# the machine, the service is stopped for it in any state but inactive, and one that ran, or was about to, is started
# again whatever way the install ends. Names that the service's user chose are printed escaped.
#
# --root DIR lays everything out below DIR instead of / (an image, a test); systemctl is not run then. --user NAME
# names the service's user and group in place of trelmar, for such a root only: the unit runs as trelmar.
# TRELMAR_SYSTEMCTL names a program that the install runs in place of systemctl, for such a root only (a test's).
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

# A name as it may reach root's terminal: one that holds a character that is not printable, a tab aside (a control
# character could be a command to the terminal), is written as the shell quotes it, $'...'.
escaped() {
    local text=${1//$'\t'/}
    if [[ $text == *[![:print:]]* ]]; then printf '%q' "$1"; else printf '%s' "$1"; fi
}
escape_lines() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do printf '%s\n' "$(escaped "$line")"; done
}
# Runs a command whose output may name files of another user's choosing: each line it prints reaches root's
# terminal escaped, on the stream it was printed on.
escaping() {
    { "$@" 2>&1 1>&3 3>&- | escape_lines >&2; } 3>&1 | escape_lines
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
[[ -z $program || (-f $program && -x $program) ]] || fail "--program $program is not an executable file"
command -v systemd-tmpfiles >/dev/null ||
    fail "systemd-tmpfiles is missing (Debian package systemd, there wherever systemd runs the machine): install it"
umask 022
# systemctl, where systemd runs the machine that the layout is for; a stand-in only below another root.
systemctl=""
if [[ -n $root ]]; then
    systemctl=${TRELMAR_SYSTEMCTL:-}
elif [[ -d /run/systemd/system ]]; then
    systemctl=systemctl
fi

opt=$root/opt/trelmar
unit_directory=$root/etc/systemd/system
tmpfiles_directory=$root/etc/tmpfiles.d
table=$opt/Resources/LeapSeconds.lsf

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
# the user owns is laid out by the user. It runs in a session of its own with nothing of root's terminal, which a
# process of the user could otherwise take over to type into root's shell.
as_user() {
    escaping run_as_user "$@"
}
run_as_user() {
    (cd / && umask 0027 && exec setsid --wait setpriv --reuid="$user" --regid="$user" --init-groups -- "$@") </dev/null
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

# What the service's user reads of root's: a copy of the leap-second script, which it may read wherever this
# repository lies, and of a list that only root may read. The copies are for the service's group only.
copies=$(mktemp -d)
chgrp "$user" "$copies"
chmod 0750 "$copies"
install -o root -g "$user" -m 0640 "$leap_seconds_script" "$copies/leap-seconds.sh"
user_script=$copies/leap-seconds.sh

# The release build is the clone's: its owner builds it, with the owner's home for the compiler's cache, so that the
# clone holds nothing of root's afterwards and the owner's own builds go on. While the installed table is current
# (one laid out by hand, for one), an expired list of tzdata's asks nothing of the registry: the service's user
# reads the table's limit, and deps.sh is given that.
build_as_owner() {
    local uid entry owner group home foreign limit
    if limit=$(as_user sh "$user_script" --current "$table"); then
        (umask 077 && printf '%s\n' "$limit" >"$copies/LeapSeconds.lsf")
        leap_seconds_table=$copies/LeapSeconds.lsf
    fi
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
if [[ -z $program ]]; then
    build_as_owner
    program=$release_program
    [[ -x $program ]] || fail "the release build has no trelmar program"
fi

# What lies in the folders that the service's user can write is listed by that user, not by root: a walk of root's by
# path could be led by the user's moves to any folder of the system. The listing only informs the install (what is
# named, whether the service is stopped); what changes hands, systemd-tmpfiles changes through descriptors. find prints
# what one look at each path found (its owner, mode, type and count of links), so a name and its facts go together.
#
# Whether anything below the folder (the folder among it) is not the owner's or, mode bits given (octal), has any of
# them (a link has every bit, and counts by its owner only).
holds_others() {
    local folder=$1 owner=$2 bits=${3:-0} who mode type path
    while IFS=' ' read -r -d '' who mode type path; do
        [[ $who == "$owner" ]] || return 0
        [[ $type == l ]] || ((!(8#$mode & 8#$bits))) || return 0
    done < <(run_as_user find "$folder" -printf '%u %m %y %p\0' 2>/dev/null || true)
    return 1
}
# The first file of several links among the paths and all below them, if any.
several_links() {
    local links type path
    while IFS=' ' read -r -d '' links type path; do
        if ((links > 1)) && [[ $type != d ]]; then
            printf '%s' "$path"
            return
        fi
    done < <(run_as_user find "$@" -printf '%n %y %p\0' 2>/dev/null || true)
}

# An earlier layout made otherwise: a program folder that is not root's or not 1770 (the user could rename what is
# in it), what the engine only reads given to the service's user or writable by its group, or something of another
# user's in what the engine writes.
earlier_layout() {
    local folder
    [[ -d $opt && ! -L $opt && $(stat -c %u:%a "$opt") != 0:1770 ]] && return
    [[ -d $opt/Common && ! -L $opt/Common ]] && holds_others "$opt/Common" root 027 && return
    for folder in Resources Configurations Log; do
        [[ -d $opt/$folder && ! -L $opt/$folder ]] && holds_others "$opt/$folder" "$user" && return
    done
    return 1
}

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

# The layout's own folders: a real directory each (never a link, nor a file that something else left there). This
# only names what is in the way; systemd-tmpfiles refuses it all the same.
for folder in "" /Common /Resources /Configurations /Log; do
    [[ ! -L $opt$folder ]] || fail "$opt$folder is a link: move it away and run again"
    [[ ! -e $opt$folder || -d $opt$folder ]] || fail "$opt$folder is not a directory: move it away and run again"
done
[[ ! -d $opt/trelmar || -L $opt/trelmar ]] || fail "$opt/trelmar is a directory: move it away and run again"

# A file of several links in what the layout changes: the state files beside the program, and all below Common and
# the folders the engine writes. A link made afterwards systemd-tmpfiles refuses where the kernel does not guard;
# where it guards (fs.protected_hardlinks=1), the user can link only a file that it may read and write already.
state_files=()
for database in Tides.db SDZ4.db; do
    for suffix in "" -journal -wal -shm; do state_files+=("$database$suffix"); done
done
walked=()
for name in Common Resources Configurations Log "${state_files[@]}"; do
    [[ ! -e $opt/$name ]] || walked+=("$opt/$name")
done
linked=""
((!${#walked[@]})) || linked=$(several_links "${walked[@]}")
[[ -z $linked ]] || fail "$(escaped "$linked") has several links (one more name of a file elsewhere, whose owner and" \
    "mode would change with it): move it away and run again"

# The layout file, for the service's user: the project's, with the owner and group given in place of trelmar.
layout_file() {
    awk -v owner="$1" -v group="$2" 'owner != "trelmar" && !/^[ \t]*(#|$)/ {
        if ($4 == "trelmar") $4 = owner
        if ($5 == "trelmar") $5 = group
    }
    { print }' packaging/trelmar.tmpfiles.conf
}
mkdir -p "$root/opt" "$unit_directory" "$tmpfiles_directory"
layout_file "$user" "$user" >"$copies/trelmar.conf"
install -o root -g root -m 0644 "$copies/trelmar.conf" "$tmpfiles_directory/trelmar.conf"
# Below another root, systemd-tmpfiles resolves names in that root's user database: the ids stand in for them.
if [[ -n $root ]]; then
    layout_file "$(id -u "$user")" "$(getent group "$user" | cut -d: -f3)" |
        escaping systemd-tmpfiles --create --root="$root" -
else
    escaping systemd-tmpfiles --create trelmar.conf
fi || fail "systemd-tmpfiles did not lay out all of $opt (above): move away what it names and run again"
echo "Laid out $opt with systemd-tmpfiles from $tmpfiles_directory/trelmar.conf (again at every boot)"

# The program goes in whole: a running service keeps the one it started until it restarts. It is made ready in
# root's folder beside, where its owner and mode are set by path.
staged=$(mktemp "$root/opt/.trelmar.XXXXXX")
cp "$program" "$staged"
chown "root:$user" "$staged"
chmod 0750 "$staged"
mv -fT "$staged" "$opt/trelmar"
staged=""
echo "Installed $opt/trelmar from $program"

# A list that the service's user may not read root reads once, through one descriptor that follows no link and
# waits for no writer, at most 1 MiB of it (a list holds some 10 KiB): whatever file the name leads to then, what is
# checked is what was read. Only a leap-second list reaches the service's group, as a copy for it (root:trelmar 0640
# in the folder of copies); of any other file nothing does, and the table is left as it is.
copy_list() {
    local copy=$copies/leap-seconds.list why limit
    [[ ! -L $leap_seconds_list ]] || fail "--leap-seconds-list $leap_seconds_list is a link: name the file itself"
    (umask 077 && dd if="$leap_seconds_list" of="$copy" iflag=nofollow,nonblock bs=1048577 count=1 status=none) ||
        fail "--leap-seconds-list $leap_seconds_list could not be read (above)"
    if (($(stat -c %s "$copy") > 1048576)); then
        why="is larger than any leap-second list"
    elif why=$(sh "$leap_seconds_script" --check "$copy"); then
        chgrp "$user" "$copy"
        chmod 0640 "$copy"
        leap_seconds_list=$copy
        return 0
    fi
    if limit=$(as_user sh "$user_script" --current "$table"); then
        echo "$table kept: current up to $limit (the leap-second list $leap_seconds_list $why)"
    else
        echo "The leap-second list $leap_seconds_list $why: $table not laid out" >&2
    fi
    return 1
}
# The leap-second table is laid out by the service's user.
if [[ ! -e $leap_seconds_list && ! -L $leap_seconds_list ]] || as_user test -r "$leap_seconds_list" || copy_list; then
    leap_seconds_script=$user_script
    lay_out_leap_seconds "$table" as_user
fi
rm -rf "$copies"
copies=""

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
