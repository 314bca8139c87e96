#!/usr/bin/env bash
# Installs the engine as a systemd service, and updates an installed one: run it again after an update. As root:
#
#   scripts/install-service.sh [--program PATH] [--leap-seconds-list FILE] [--root DIR [--user NAME]]
#
# It builds the release build (as run.sh does, as the owner of this repository's clone, which then holds nothing of
# root's) unless --program names a trelmar program built already, creates the system user trelmar if it is missing,
# lays out /opt/trelmar without running the engine, with the leap-second table (from --leap-seconds-list, by default
# tzdata's list, as run.sh does), installs the unit in /etc/systemd/system and, where systemd runs the machine, reloads
# it and enables the service; a service that runs is restarted on the new program. Configurations, state files, logs
# and the event store are kept. Relative paths are taken from the folder it is run in.
#
# The layout of /opt/trelmar is packaging/trelmar.tmpfiles.conf, laid out as /etc/tmpfiles.d/trelmar.conf (keeping the
# ages of clean-up that the installed one sets) and applied with systemd-tmpfiles, which systemd applies again at every
# boot and cleans up with every day. The service's user owns only what the engine writes; the program is root's
# (root:trelmar 0750, in the folder root:trelmar 1770), the unit root:root 0644.
#
# The service's user may have been made to run code of its own (the engine serves a network port): nothing of the
# install runs as that user, and root changes nothing below /opt/trelmar by a path that the user could lead elsewhere:
# systemd-tmpfiles acts through descriptors, the program is made ready in /opt and renamed into place, and Common,
# where root lays the leap-second table that it made itself (the engine's is a link to it), is root's. Names of the
# user's choosing reach root's terminal escaped. Before the layout is applied, a file of several links in what it
# changes (one more name of a file elsewhere, whose owner and mode would change with it) ends the install, and an
# earlier layout is put right only once every process of the user has ended: where systemd runs the machine, the
# service is stopped for it in any state but inactive, and one that ran, or was about to, is started again whatever
# way the install ends.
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

# Text as it may reach root's terminal, whatever root's locale: text with a character outside printable ASCII (a tab
# aside) is written as the shell quotes it, $'...', so that neither a control character (a command to the terminal)
# nor a bidirectional or zero-width one (text that reads as other text) passes. A name of the service's user's choosing
# is always quoted so (a space escaped among it), so that it reads as one name and nothing more.
escaped() {
    local LC_ALL=C text=${1//$'\t'/}
    if [[ $text == *[![:print:]]* ]]; then printf '%q' "$1"; else printf '%s' "$1"; fi
}
name() {
    local LC_ALL=C
    printf '%q' "$1"
}
# Each line escaped, after the prefix given if any; root's copies named as the files they are of.
escape_lines() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do
        line=${line//"$copies/leap-seconds.list"/"$leap_seconds_list"}
        printf '%s%s\n' "${prefix:-}" "$(escaped "${line//"$copies/LeapSeconds.lsf"/"$table"}")"
    done
}
# Runs a command whose output may name files of another user's choosing: each line it prints reaches root's
# terminal escaped, on the stream it was printed on (after $prefix, which says whose lines they are).
escaping() {
    { "$@" 2>&1 1>&3 3>&- | escape_lines >&2; } 3>&1 | escape_lines
}

# shellcheck source=scripts/release-build.sh
source scripts/release-build.sh

program=""
root=""
user=trelmar
list_given=""
while (($#)); do
    case $1 in
    --program) (($# >= 2)) || usage; program=$2; shift 2 ;;
    --leap-seconds-list) (($# >= 2)) || usage; leap_seconds_list=$2 list_given=1; shift 2 ;;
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
# shellcheck source=scripts/service-paths.sh
source scripts/service-paths.sh
[[ -z $program || (-f $program && -x $program) ]] || fail "--program $program is not an executable file"
command -v systemd-tmpfiles >/dev/null ||
    fail "systemd-tmpfiles is missing (Debian package systemd, there wherever systemd runs the machine): install it"
umask 022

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

# Before anything changes, root copies into a folder of its own what it reads of others, each once, through one
# descriptor: the leap-second list (that follows no link, waits for no writer, and at most 1 MiB of it: a list holds
# some 10 KiB; one given must be there) and the installed table's start (through the link an install made; one that
# cannot be read counts as none). The user could lead the table's reading to another file of root's; what is read
# stays root's.
if [[ -e $leap_seconds_list || -L $leap_seconds_list ]]; then
    [[ ! -L $leap_seconds_list ]] || fail "--leap-seconds-list $leap_seconds_list is a link: name the file itself"
    (umask 077 && dd if="$leap_seconds_list" of="$copies/leap-seconds.list" iflag=nofollow,nonblock bs=1048577 \
        count=1 status=none) || fail "--leap-seconds-list $leap_seconds_list could not be read (above)"
elif [[ -n $list_given ]]; then
    fail "--leap-seconds-list $leap_seconds_list does not exist"
fi
(umask 077 && dd if="$table" of="$copies/LeapSeconds.lsf" iflag=nonblock bs=65536 count=1 status=none) \
    2>/dev/null || rm -f "$copies/LeapSeconds.lsf"
# The program, checked as its descriptor has it: a regular file of one link that its name leads to, with no link on
# the way and not removed meanwhile. Its folder may be the service's user's (a restore of an earlier layout), who
# could otherwise lead root to a file of root's (a hard link is one more name of it) and have it installed for the
# service's group to read.
copy_program() {
    # shellcheck disable=SC2016 # expanded by that bash
    timeout 10 bash -c '[[ -f $1 && ! -L $1 ]] && exec 3<"$1" && [[ $(readlink /proc/self/fd/3) == "$1" &&
        $(stat -L -c %h /proc/self/fd/3) == 1 && -f /proc/self/fd/3 ]] && cat <&3 >"$2"' - \
        "$(realpath -ms -- "$1")" "$copies/trelmar" ||
        fail "--program $(name "$1") is not a file of one link that its own name leads to: name the file itself" \
            "(or copy it into a folder of root's first)"
}
[[ -z $program ]] || copy_program "$program"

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
    [[ -z $foreign ]] || fail "$foreign in the release build is not $owner's, whose clone this is: a build made as" \
        "root (./scripts/run.sh run as root, or an earlier install) left it: remove $PWD/$release_build and run again"
    build_release setpriv --reuid="$owner_uid" --regid="$group" --init-groups -- \
        env HOME="$home" USER="$owner" LOGNAME="$owner"
}
if [[ -z $program ]]; then
    build_as_owner
    program=$(pwd -P)/$release_program
    [[ -x $program ]] || fail "the release build has no trelmar program"
    copy_program "$program"
fi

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
gid=$(getent group "$user" | cut -d: -f3)

# The leap-second table, made by root from its copies: a current table that holds as long is kept, and a list that
# cannot serve lays out nothing and says why (leap-seconds.sh). A new one is laid in Common below.
new_table=0
if (($(stat -c %s "$copies/leap-seconds.list" 2>/dev/null || echo 0) > 1048576)); then
    if limit=$(sh "$leap_seconds_script" --current "$copies/LeapSeconds.lsf"); then
        echo "$table kept: current up to $limit (the leap-second list $leap_seconds_list is larger than any)"
    else
        echo "The leap-second list $leap_seconds_list is larger than any leap-second list: $table not laid out" >&2
    fi
else
    installed_table=$(cat "$copies/LeapSeconds.lsf" 2>/dev/null || true)
    escaping sh "$leap_seconds_script" "$copies/leap-seconds.list" "$copies/LeapSeconds.lsf" || true
    [[ $(cat "$copies/LeapSeconds.lsf" 2>/dev/null || true) == "$installed_table" ]] || new_table=1
fi

# Whether anything below the folder (the folder among it, unless find's options given after the others leave it out)
# is not the owner's (a uid) or, mode bits given (octal), has any of them (a link has every bit, and counts by its
# owner only). Root lists it itself, read-only: find -P follows no link and changes nothing, so the user's moves
# meanwhile can only hide from it what the user could move. Its numbers are checked as such before use. A listing that
# fails counts as holding others where the fourth argument asks.
holds_others() {
    local folder=$1 owner=$2 bits=$3 failed=$4 owner_of mode type
    shift 4
    while read -r owner_of mode type; do
        [[ $owner_of =~ ^[0-9]+$ && $mode =~ ^[0-7]+$ && $owner_of == "$owner" ]] || return 0
        [[ $type == l ]] || ((!(8#$mode & 8#$bits))) || return 0
    done < <(find -P "$folder" "$@" -ignore_readdir_race -printf '%U %m %y\n' 2>/dev/null || [[ -z $failed ]] || echo -)
    return 1
}

# An earlier layout made otherwise: a program folder, Resources, Log or a folder of Log's that is not root's and 1770
# (the user could rename what is in it), what the engine only reads given to the service's user or writable by its
# group, or something of another user's in what the engine writes. It is put right only once every process of the user
# has ended: rights taken away reach no descriptor held open already. Only such a layout lets the user move anything in
# Common, where a listing that fails counts as one; what the user hides in its own folders keeps its rights, and what
# changes there is its.
earlier_layout() {
    local folder
    [[ -d $opt && ! -L $opt ]] || return 1
    for folder in "" /Resources /Log /Log/Trace /Log/Archive /Log/Data; do
        [[ ! -e $opt$folder && ! -L $opt$folder ]] && continue
        [[ -d $opt$folder && ! -L $opt$folder && $(stat -c %u:%g:%a "$opt$folder") == 0:$gid:1770 ]] || return 0
    done
    holds_others "$opt/Common" 0 027 failed && return
    [[ -d $opt/Configurations && ! -L $opt/Configurations ]] && holds_others "$opt/Configurations" "$uid" 0 "" &&
        return
    for folder in Resources Log/Trace Log/Archive Log/Data; do
        [[ -d $opt/$folder && ! -L $opt/$folder ]] && holds_others "$opt/$folder" "$uid" 0 "" -mindepth 1 && return
    done
    return 1
}
if earlier_layout; then
    stop_service
    bash scripts/service-user.sh --user "$user" end ||
        fail "processes of the user $user still run (above): an earlier layout is put right only once none does"
    echo "Ended every process of the user $user to put the earlier layout right"
fi

# The layout's own folders: a real directory each (never a link, nor a file that something else left there). This
# only names what is in the way; systemd-tmpfiles refuses it all the same.
for folder in "" /Common /Resources /Configurations /Log /Log/Trace /Log/Archive /Log/Data; do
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
for file in Common Resources Configurations Log {Tides,SDZ4}.db{,-journal,-wal,-shm}; do
    [[ ! -e $opt/$file ]] || walked+=("$opt/$file")
done
linked=""
((!${#walked[@]})) || linked=$(several_links "${walked[@]}")
[[ -z $linked ]] || fail "$(name "$linked") has several links (one more name of a file elsewhere, whose owner and" \
    "mode would change with it): move it away and run again"

# The layout file: the project's, for the owner and group given in place of trelmar, with the ages of clean-up that
# the installed one sets (an administrator's: a number of time units, with the time stamps to judge by before a
# colon).
layout_file() {
    awk -v owner="$1" -v group="$2" -v installed="$tmpfiles_directory/trelmar.conf" 'BEGIN {
        while ((getline line < installed) > 0)
            if (split(line, field) >= 6 && field[6] ~ /^(([abcmABCM]+:)?([0-9]+[a-z]*)+|-)$/) age[field[2]] = field[6]
    }
    !/^[ \t]*(#|$)/ {
        if (owner != "trelmar" && $4 == "trelmar") $4 = owner
        if (group != "trelmar" && $5 == "trelmar") $5 = group
        if ($1 == "d" && ($2 in age) && $6 != age[$2]) $6 = age[$2]
    }
    { print }' packaging/trelmar.tmpfiles.conf
}
mkdir -p "$root/opt" "$unit_directory" "$tmpfiles_directory"
layout_file "$user" "$user" >"$copies/trelmar.conf"
# Applied with the ids (below another root, systemd-tmpfiles knows the names of that root's user database only), and
# with a new leap-second table laid in Common beforehand, where root writes as it is (install removes what is there
# first): the engine's table, which the engine replaces as it moves its limit on, becomes a link to it.
layout_file "$uid" "$gid" >"$copies/applied.conf"
# What the folders of the age lines hold is handed to the user here, not by the installed file, where a line for it
# would keep systemd-tmpfiles --clean from it.
for folder in Archive Data; do
    echo "Z- /opt/trelmar/Log/$folder/{*,.[!.]*,..?*} ~0750 $uid $gid -" >>"$copies/applied.conf"
done
install -o root -g root -m 0644 "$copies/trelmar.conf" "$tmpfiles_directory/trelmar.conf"
if ((new_table)); then
    mkdir -p "$opt/Common"
    install -o root -g "$user" -m 0640 "$copies/LeapSeconds.lsf" "$opt/Common/LeapSeconds.lsf"
    echo "L+ /opt/trelmar/Resources/LeapSeconds.lsf - - - - ../Common/LeapSeconds.lsf" >>"$copies/applied.conf"
fi
prefix="systemd-tmpfiles: " escaping systemd-tmpfiles --create ${root:+--root="$root"} - <"$copies/applied.conf" ||
    fail "systemd-tmpfiles did not lay out all of $opt (above): move away what it names and run again"
echo "Laid out $opt with systemd-tmpfiles from $tmpfiles_directory/trelmar.conf (again at every boot)"

# The program goes in whole: a running service keeps the one it started until it restarts. It is made ready in
# root's folder beside, where its owner and mode are set by path.
staged=$(mktemp "$root/opt/.trelmar.XXXXXX")
install -o root -g "$user" -m 0750 "$copies/trelmar" "$staged"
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
