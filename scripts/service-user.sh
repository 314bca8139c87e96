#!/usr/bin/env bash
# What root does as the service's user trelmar, or to its processes, leaving nothing of root's to a process of that
# user (which may have been made to run code of its own: the engine serves a network port). As root:
#
#   scripts/service-user.sh [--user NAME] run [--seconds N] COMMAND [ARGUMENT...]
#   scripts/service-user.sh [--user NAME] end
#
# run: runs the command as the user, with the user's groups, from / and with none of the caller's environment
# (PATH=/usr/bin:/bin, LC_ALL=C), without new privileges, in a session of its own (no terminal to take over and type
# into root's shell with), in a PID namespace of its own that ends with it (nothing that it starts outlives it), for at
# most N seconds (60 by default): then it is killed, status 137. Input from a terminal becomes /dev/null. Output that
# goes to a regular file goes there as the command writes it; any other (a terminal, a pipe, cron's mail) reaches it
# through root, escaped (cat -v: control characters and every byte outside ASCII, bidirectional and zero-width
# characters among them) and each line marked with the user's name. Only root's timeout and unshare wait on the
# command, and neither stops when the user stops it. The exit status is the command's. Cron's PATH is enough for it.
#
# end: ends every process of the user: 0 once none is left, 1 (naming them) if some still run after about 10 s.
set -euo pipefail

usage() {
    echo "usage: scripts/service-user.sh [--user NAME] run [--seconds N] COMMAND [ARGUMENT...]" >&2
    echo "       scripts/service-user.sh [--user NAME] end" >&2
    exit 2
}
user=trelmar
if [[ ${1:-} == --user ]]; then
    (($# >= 2)) || usage
    user=$2
    shift 2
fi
(($#)) || usage
((EUID == 0)) || { echo "service-user.sh: run it as root" >&2; exit 1; }
if ! uid=$(id -u "$user" 2>/dev/null) || ! gid=$(id -g "$user"); then
    echo "service-user.sh: no user $user" >&2
    exit 1
fi
# kill(-1) from uid 0 would end every process of the machine.
((uid != 0)) || { echo "service-user.sh: $user is root" >&2; exit 1; }

# The processes of the user, by their real or effective user id; a zombie holds nothing, and is left out.
user_processes() {
    local status key value real effective state
    for status in /proc/[0-9]*/status; do
        state="" real="" effective=""
        while read -r key value; do
            case $key in
            State:) state=${value%% *} ;;
            Uid:) read -r real effective _ <<<"$value" && break ;;
            esac
        done 2>/dev/null <"$status" || true
        if [[ $state != Z && ($real == "$uid" || $effective == "$uid") ]]; then
            status=${status#/proc/}
            printf '%s ' "${status%/status}"
        fi
    done
}

# kill(-1) run with the user's uid signals every process of the user at once: a fork meanwhile fails, so no process
# escapes it by changing its pid. It runs with an effective group other than its real one, which leaves it
# undumpable: no process of the user may trace it or write its memory, so its status 0 means that the kill was made.
# A process of the user may still stop or kill it: then it is made again. Once it was made, the processes that /proc
# still shows can only end (none of them forks any more), and root waits for that.
end() {
    local left=""
    for _ in {1..10}; do
        if env -i timeout -s KILL 1 setpriv --reuid="$uid" --rgid="$gid" --egid=65534 --clear-groups -- \
            /bin/sh -c 'kill -KILL -1' 2>/dev/null; then
            for _ in {1..10}; do
                left=$(user_processes)
                [[ -n $left ]] || return 0
                sleep 0.1
            done
        fi
    done
    echo "service-user.sh: processes of the user $user still run (${left% })" >&2
    return 1
}

# Escaped, each line marked as the user's.
marked() { LC_ALL=C cat -v | LC_ALL=C sed "s/^/$user| /"; }
run() {
    local seconds=60
    if [[ ${1:-} == --seconds ]]; then
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
        seconds=$2
        shift 2
    fi
    (($#)) || usage
    [[ ! -t 0 ]] || exec </dev/null
    # Of the caller's descriptors, the command gets its input and output only.
    local fd
    for fd in /proc/self/fd/*; do
        fd=${fd##*/}
        if ((fd > 2 && fd < 255)); then exec {fd}>&-; fi
    done
    # timeout is the first process of the namespace: once it ends, so does every process in it.
    local command=(env -i -C / PATH=/usr/bin:/bin LC_ALL=C setsid unshare --pid --fork --kill-child timeout -s KILL
        "$seconds" setpriv --reuid="$uid" --regid="$gid" --init-groups --no-new-privs -- "$@")
    if [[ -f /dev/stdout ]]; then
        { "${command[@]}" 2>&1 >&3 3>&- | marked >&2; } 3>&1
    else
        "${command[@]}" 2>&1 | marked
    fi
}

case $1 in
run) shift && run "$@" ;;
end) (($# == 1)) || usage && end ;;
*) usage ;;
esac
