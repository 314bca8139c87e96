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
# The layout of /opt/trelmar is packaging/trelmar.tmpfiles.conf, laid out as /etc/tmpfiles.d/trelmar.conf and applied
# with systemd-tmpfiles, which systemd runs again at every boot. The service's user owns only what the engine writes;
# the program is root's (root:trelmar 0750, in the folder root:trelmar 1770), the unit root:root 0644.
#
# The service's user may have been made to run code of its own (the engine serves a network port): root changes
# nothing below /opt/trelmar by a path that the user could lead elsewhere (systemd-tmpfiles acts through descriptors;
# the program is made ready in /opt and renamed into place), lists what is there itself, read-only, and takes nothing
# from a process of the user but text, which it prints escaped. The one step run as the user (the leap-second table)
# runs without root's terminal or environment, for at most 10 s, and fails the install unless it ends 0.
#
# Before the layout is applied, a file of several links in what it changes (one more name of a file elsewhere, whose
# owner and mode would change with it) ends the install, and an earlier layout is put right only while nothing runs
# as the service's user: where systemd runs the machine, the service is stopped for it in any state but inactive, and
# one that ran, or was about to, is started again whatever way the install ends.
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
# Each line escaped; the copy of the leap-second list is named as the file given.
escape_lines() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do
        [[ -z $list_copy ]] || line=${line//"$list_copy"/"$leap_seconds_list"}
        printf '%s\n' "$(escaped "$line")"
    done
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

# The service, while root puts an earlier layout right. It is stopped in any state but inactive: a unit that waits to
# restart after a failure (activating) runs no process, and systemd would start it meanwhile. One that ran, or was
# about to, is started again on every way out.
service_state() { "$systemctl" is-active trelmar || true; }
runs() { case $1 in active | reloading | activating) return 0 ;; esac; return 1; }
stopped=0
stop_service() {
    local state again
    [[ -n $systemctl ]] || return 0
    state=$(service_state)
    [[ $state != inactive ]] || return 0
    "$systemctl" stop trelmar
    if runs "$state"; then stopped=1 again="; it starts again however the install ends"; fi
    echo "Stopped the service trelmar ($state) to put the earlier layout right${again:-}"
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
copies=$(mktemp -d)

# The leap-second list, before anything changes. Root reads it once, through one descriptor that follows no link and
# waits for no writer, at most 1 MiB of it (a list holds some 10 KiB): whatever file the name leads to then, what is
# checked is what was read. Only a list that checks as one reaches the service's user, as a copy for its group
# (root:trelmar 0640 in the folder of copies); of any other file nothing does, and the table is left as it is.
list_copy=""
list_why=""
if [[ -e $leap_seconds_list || -L $leap_seconds_list ]]; then
    [[ ! -L $leap_seconds_list ]] || fail "--leap-seconds-list $leap_seconds_list is a link: name the file itself"
    (umask 077 && dd if="$leap_seconds_list" of="$copies/leap-seconds.list" iflag=nofollow,nonblock bs=1048577 \
        count=1 status=none) || fail "--leap-seconds-list $leap_seconds_list could not be read (above)"
    if (($(stat -c %s "$copies/leap-seconds.list") > 1048576)); then
        list_why="is larger than any leap-second list"
    elif list_why=$(sh "$leap_seconds_script" --check "$copies/leap-seconds.list"); then
        list_copy=$copies/leap-seconds.list
    fi
fi
# The installed table's start, read as the list is (a table that cannot be read counts as none): leap-seconds.sh
# reads in it the limit of a current table, for deps.sh and for what is said here. The user could lead the reading to
# another file of root's; what it reads stays root's.
(umask 077 && dd if="$table" of="$copies/LeapSeconds.lsf" iflag=nofollow,nonblock bs=65536 count=1 status=none) \
    2>/dev/null || rm -f "$copies/LeapSeconds.lsf"

if ! getent passwd "$user" >/dev/null; then
    groups=()
    # The group of the serial devices, which the unit adds as well: a command run as the user sees what the
    # service sees.
    if getent group dialout >/dev/null; then groups=(--groups dialout); fi
    useradd --system --user-group "${groups[@]}" --home-dir "$opt" --no-create-home --shell /usr/sbin/nologin "$user"
    echo "Created the system user $user"
fi
getent group "$user" >/dev/null || fail "the user $user has no group of its own, $user"
uid=$(id -u "$user")
# What the service's user reads of root's: a copy of the leap-second script, which it may read wherever this
# repository lies, and the copy of the list.
chgrp "$user" "$copies"
chmod 0750 "$copies"
install -o root -g "$user" -m 0640 "$leap_seconds_script" "$copies/leap-seconds.sh"
if [[ -n $list_copy ]]; then chgrp "$user" "$list_copy" && chmod 0640 "$list_copy"; fi

# The release build is the clone's: its owner builds it, with the owner's home for the compiler's cache, so that the
# clone holds nothing of root's afterwards and the owner's own builds go on. While the installed table is current
# (one laid out by hand, for one), an expired list of tzdata's asks nothing of the registry.
build_as_owner() {
    local entry owner group home foreign owner_uid
    leap_seconds_table=$copies/LeapSeconds.lsf
    owner_uid=$(stat -c %u .)
    ((owner_uid != 0)) || { build_release; return; }
    entry=$(getent passwd "$owner_uid") || fail "$PWD belongs to uid $owner_uid, which has no account here: build" \
        "the release build as its owner and give --program"
    IFS=: read -r owner _ _ group _ home _ <<<"$entry"
    foreign=$(find "$release_build" ! -user "$owner" -print -quit 2>/dev/null || true)
    [[ -z $foreign ]] || fail "$foreign in the release build is not $owner's, whose clone this is (an earlier install" \
        "built it as root): remove $PWD/$release_build and run again"
    build_release setpriv --reuid="$owner_uid" --regid="$group" --init-groups -- \
        env HOME="$home" USER="$owner" LOGNAME="$owner"
}
if [[ -z $program ]]; then
    build_as_owner
    program=$release_program
    [[ -x $program ]] || fail "the release build has no trelmar program"
fi

# Whether anything below the folder (the folder among it) is not the owner's (a uid) or, mode bits given (octal), has
# any of them (a link has every bit, and counts by its owner only). Root lists it itself, read-only: find -P follows
# no link and changes nothing, so the user's moves meanwhile can only hide from it what the user could move. Its
# numbers are checked as such before use. A listing that fails counts as holding others where the last argument asks.
holds_others() {
    local folder=$1 owner=$2 bits=$3 failed=$4 owner_of mode type
    while read -r owner_of mode type; do
        [[ $owner_of =~ ^[0-9]+$ && $mode =~ ^[0-7]+$ && $owner_of == "$owner" ]] || return 0
        [[ $type == l ]] || ((!(8#$mode & 8#$bits))) || return 0
    done < <(find -P "$folder" -ignore_readdir_race -printf '%U %m %y\n' 2>/dev/null || [[ -z $failed ]] || echo -)
    return 1
}

# An earlier layout made otherwise: a program folder that is not root's or not 1770 (the user could rename what is
# in it), what the engine only reads given to the service's user or writable by its group, or something of another
# user's in what the engine writes. It is put right only while nothing runs as the user: rights taken away reach no
# descriptor held open already. Only such a layout lets the user move anything in Common, where a listing that fails
# counts as one; what the user hides in its own folders keeps its rights, and what changes there is given to it.
earlier_layout() {
    local folder
    [[ -d $opt && ! -L $opt ]] || return 1
    [[ $(stat -c %u:%a "$opt") == 0:1770 ]] || return 0
    holds_others "$opt/Common" 0 027 failed && return
    for folder in Resources Configurations Log; do
        [[ -d $opt/$folder && ! -L $opt/$folder ]] && holds_others "$opt/$folder" "$uid" 0 "" && return
    done
    return 1
}

# The processes that run as the service's user, by their real or effective user id.
user_processes() {
    local status key real effective rest pid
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
# where it guards (fs.protected_hardlinks=1), the user can link only a file that it may read and write already. Root
# lists read-only, as above, each count of links with the type of the same look; what the user moves meanwhile it may
# hide from the listing, as it could move it away and back all the same.
several_links() {
    local links type path
    while IFS=' ' read -r -d '' links type path; do
        if [[ $links =~ ^[0-9]+$ && $type != d ]] && ((links > 1)); then printf '%s' "$path" && return; fi
    done < <(find -P "$@" -ignore_readdir_race -links +1 -printf '%n %y %p\0' 2>/dev/null || true)
}
walked=()
for name in Common Resources Configurations Log {Tides,SDZ4}.db{,-journal,-wal,-shm}; do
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
    layout_file "$uid" "$(getent group "$user" | cut -d: -f3)" | escaping systemd-tmpfiles --create --root="$root" -
else
    escaping systemd-tmpfiles --create trelmar.conf
fi || fail "systemd-tmpfiles did not lay out all of $opt (above): move away what it names and run again"
echo "Laid out $opt with systemd-tmpfiles from $tmpfiles_directory/trelmar.conf (again at every boot)"

# Runs a step as the service's user, as the service runs: from /, with its file-creation mask, in a session of its own
# with nothing of root's terminal (a process of the user could take the step over and type into root's shell) or
# environment (a fixed PATH and locale), for at most 10 s. What it prints goes to files of root's, read once it has
# ended (a process that it leaves running holds nothing up), and reaches root's terminal escaped.
as_user() {
    local step=$1 status=0
    shift
    (cd / && umask 0027 && exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C setsid --wait timeout -k 5 10 \
        setpriv --reuid="$user" --regid="$user" --init-groups -- "$@") </dev/null >"$copies/out" 2>"$copies/err" ||
        status=$?
    head -c 65536 "$copies/err" | escape_lines >&2
    head -c 65536 "$copies/out" | escape_lines
    case $status in
    0) ;;
    124) fail "$step as $user took more than 10 s" ;;
    *) fail "$step as $user ended with status $status" ;;
    esac
}
# The leap-second table, laid out by the service's user. A list that cannot serve lays out nothing and says why
# (status 1, which the step takes as its end), and the install goes on.
if [[ -z $list_why ]]; then
    # shellcheck disable=SC2016 # the user's shell expands it
    as_user "laying out the leap-second table" sh -c 'sh "$0" "$@" || { s=$?; [ $s = 1 ] || exit $s; }' \
        "$copies/leap-seconds.sh" "${list_copy:-$leap_seconds_list}" "$table"
elif limit=$(sh "$leap_seconds_script" --current "$copies/LeapSeconds.lsf"); then
    echo "$table kept: current up to $limit (the leap-second list $leap_seconds_list $list_why)"
else
    echo "The leap-second list $leap_seconds_list $list_why: $table not laid out" >&2
fi

# The program goes in whole: a running service keeps the one it started until it restarts. It is made ready in
# root's folder beside, where its owner and mode are set by path.
staged=$(mktemp "$root/opt/.trelmar.XXXXXX")
cp "$program" "$staged"
chown "root:$user" "$staged"
chmod 0750 "$staged"
mv -fT "$staged" "$opt/trelmar"
staged=""
echo "Installed $opt/trelmar from $program"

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
