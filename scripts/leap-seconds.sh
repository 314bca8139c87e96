#!/bin/sh
# Lays out the engine's leap-second table (Resources/LeapSeconds.lsf) from the IERS leap-second list that Debian's
# tzdata package keeps current, unless the table there is current (it holds past NOW) and holds up to the list's
# expiry or later: a table laid out by hand from a later list is kept, and named as current, once the list has
# expired.
#
#   scripts/leap-seconds.sh LIST TABLE [NOW]
#   scripts/leap-seconds.sh --expired LIST [NOW]
#   scripts/leap-seconds.sh --current TABLE [NOW]
#   scripts/leap-seconds.sh --check LIST
#
# LIST: the IERS list (/usr/share/zoneinfo/leap-seconds.list): "#@" and its expiry in seconds since 1900, then one
# "seconds-since-1900 TAI-UTC" line per leap second. TABLE: the file to lay out. NOW: seconds since 1970 (default:
# the current time). The table's first line is the list's expiry as "YYYY-MM-DD HH:MM:SS", then one "MJD,count" line
# per leap second from the GPS epoch on, the count being GPS-UTC = TAI-UTC - 19; it is readable as the file-creation
# mask lets a new file be. A list that is missing or malformed over a current table keeps the table and names it as
# current, with what is wrong with the list. Otherwise a list that is missing, has expired or is malformed, or a table
# that cannot be written (a folder, a folder that is missing or not writable), lays out nothing and says why (exit
# status 1); the table is then left as it was.
#
# --expired lays out nothing: it prints the expiry of a well-formed list that has expired and succeeds, and fails
# silently for any other list (scripts/deps.sh then brings tzdata up to the registry's version). --current lays out
# nothing either: it prints the limit of a table that is current and succeeds, and fails silently for any other
# table (scripts/deps.sh then needs no newer tzdata for it). --check lays out nothing: it succeeds silently for a
# well-formed list, expired or not, and prints what is wrong with any other ("is malformed at line 3") and fails.
set -eu

usage() {
    echo "usage: scripts/leap-seconds.sh <leap-seconds.list> <LeapSeconds.lsf> [now, seconds since 1970]" >&2
    echo "       scripts/leap-seconds.sh --expired <leap-seconds.list> [now, seconds since 1970]" >&2
    echo "       scripts/leap-seconds.sh --current <LeapSeconds.lsf> [now, seconds since 1970]" >&2
    echo "       scripts/leap-seconds.sh --check <leap-seconds.list>" >&2
    exit 2
}

mode=layout
case ${1:-} in
--expired | --current)
    mode=${1#--}
    shift
    [ $# -eq 1 ] || [ $# -eq 2 ] || usage
    if [ "$mode" = expired ]; then list=$1 table=""; else list=/dev/null table=$1; fi
    now=${2:-$(date +%s)}
    ;;
--check)
    mode=check
    [ $# -eq 2 ] || usage
    list=$2 table="" now=0
    ;;
*)
    [ $# -eq 2 ] || [ $# -eq 3 ] || usage
    list=$1
    table=$2
    now=${3:-$(date +%s)}
    ;;
esac
case $now in '' | *[!0-9]*) usage ;; esac

# The limit the table holds now: its first non-empty line, read as the engine reads it (six numbers separated by
# '-', ':', ' ' or 'T'). An unreadable one counts as none, as it does for the engine.
current=""
if [ -f "$table" ]; then
    current=$(awk '{ sub(/\r$/, "") } $0 != "" { print; exit }' "$table")
fi

# A list that is missing is read as an empty one, which says so.
missing=""
input=$list
if [ "$mode" != current ] && { [ ! -f "$list" ] || [ ! -r "$list" ]; }; then
    [ "$mode" = expired ] && exit 1
    missing=1
    input=/dev/null
fi

temporary=/dev/null
if [ "$mode" = layout ] && [ -z "$missing" ]; then
    directory=$(dirname "$table")
    if [ -d "$table" ]; then
        echo "A folder has the table's name: $table not laid out" >&2
        exit 1
    fi
    if [ ! -d "$directory" ]; then
        echo "No folder $directory: $table not laid out" >&2
        exit 1
    fi
    # The engine replaces its state files the same way and clears what an interrupted replacement left behind.
    if ! temporary=$(mktemp "$directory/.$(basename "$table").XXXXXX" 2>/dev/null); then
        echo "The folder $directory is not writable: $table not laid out" >&2
        exit 1
    fi
    trap 'rm -f "$temporary"' EXIT
fi

status=0
said=$(awk -v now="$now" -v current="$current" -v list="$list" -v table="$table" -v output="$temporary" \
           -v mode="$mode" -v missing="$missing" '
# A current table is kept, and named as current with what is wrong with the list (status 3, a success).
function keep(what) {
    printf "%s kept: current up to %s (%s)\n", table, current, what
    failed = 1
    status = 3
    exit status
}
# A list that cannot serve. --check prints what is wrong.
function fail(why, hint) {
    if (mode == "layout" && tableCurrent) keep("the leap-second list " list " " why)
    if (mode == "layout")
        printf "The leap-second list %s %s: %s not laid out%s\n", list, why, table, hint > "/dev/stderr"
    if (mode == "check") print why
    failed = 1
    status = 1
    exit status
}
# The calendar date of a count of days since 1970-01-01, as "YYYY-MM-DD".
function civil(days,    z, era, doe, yoe, y, doy, mp, d, m) {
    z = days + 719468
    era = int((z >= 0 ? z : z - 146096) / 146097)
    doe = z - era * 146097
    yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
    y = yoe + era * 400
    doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
    mp = int((5 * doy + 2) / 153)
    d = doy - int((153 * mp + 2) / 5) + 1
    m = mp < 10 ? mp + 3 : mp - 9
    return sprintf("%04d-%02d-%02d", y + (m <= 2), m, d)
}
# A time in seconds since 1970 as "YYYY-MM-DD HH:MM:SS".
function timeText(seconds,    rest) {
    rest = seconds % 86400
    return sprintf("%s %02d:%02d:%02d", civil(int(seconds / 86400)), int(rest / 3600), int(rest % 3600 / 60),
                   rest % 60)
}
# A limit line as one comparable number; -1 for a line the engine would not read.
function limitValue(text,    parts) {
    if (split(text, parts, /[-: T]/) != 6) return -1
    if (parts[1] !~ /^[0-9]+$/ || parts[2] !~ /^[0-9]+$/ || parts[3] !~ /^[0-9]+$/ ||
        parts[4] !~ /^[0-9]+$/ || parts[5] !~ /^[0-9]+$/ || parts[6] !~ /^[0-9]+(\.[0-9]*)?$/) return -1
    return ((((parts[1] * 100 + parts[2]) * 100 + parts[3]) * 100 + parts[4]) * 100 + parts[5]) * 100 + int(parts[6])
}
BEGIN {
    ntpToUnix = 2208988800   # seconds from 1900-01-01 to 1970-01-01
    ntpMJD = 15020           # the Modified Julian Date of 1900-01-01
    gpsEpochMJD = 44244      # 1980-01-06
    gpsMinusTAI = -19
    expiry = ""
    entries = 0
    # The engine ignores a table whose limit has passed.
    tableCurrent = limitValue(current) > limitValue(timeText(now))
    if (missing) {
        if (mode == "layout" && tableCurrent) keep("no leap-second list at " list)
        if (mode == "layout")
            printf "No leap-second list at %s (Debian package tzdata): %s not laid out\n", list, table > "/dev/stderr"
        if (mode == "check") print "is missing"
        failed = 1
        status = 1
        exit status
    }
}
{ sub(/\r$/, "") }
/^#@/ {
    if ($2 !~ /^[0-9]+$/ || NF != 2) fail("has a malformed expiry line " FNR)
    expiry = $2
    next
}
/^#/ || /^[ \t]*$/ { next }
{
    line = $0
    sub(/^[ \t]+/, "", line)
    sub(/[ \t]*#.*/, "", line)
    if (split(line, fields, /[ \t]+/) != 2 || fields[1] !~ /^[0-9]+$/ || fields[2] !~ /^[0-9]+$/)
        fail("is malformed at line " FNR)
    if (fields[1] % 86400 != 0) fail("is malformed at line " FNR " (not a midnight)")
    if (entries > 0 && fields[1] <= seconds[entries])
        fail("is malformed at line " FNR " (not later than the line before)")
    entries++
    seconds[entries] = fields[1]
    offset[entries] = fields[2]
    lines[entries] = FNR
}
END {
    if (mode == "current") {
        if (!tableCurrent) exit 1
        print current
        exit 0
    }
    if (failed) exit status
    if (expiry == "") fail("has no expiry line (#@)")
    if (entries == 0) fail("holds no leap second")
    expires = expiry - ntpToUnix
    limit = timeText(expires)
    # The list vouches for nothing after its expiry: a leap second it names later is an error of the list.
    for (i = 1; i <= entries; i++)
        if (seconds[i] > expiry) fail("is malformed at line " lines[i] " (a leap second after its expiry, " limit ")")
    if (mode == "check") exit 0
    if (mode == "expired") {
        if (expires > now) exit 1
        print limit
        exit 0
    }
    if (tableCurrent && limitValue(current) >= limitValue(limit)) {
        printf "%s kept: current up to %s, the leap-second list %s up to %s\n", table, current, list, limit
        exit 3
    }
    if (expires <= now)
        fail("expired on " limit, " (docs/service.md, The leap-second table: a current list by hand)")
    print limit > output
    for (i = 1; i <= entries; i++) {
        mjd = seconds[i] / 86400 + ntpMJD
        if (mjd >= gpsEpochMJD) printf "%d,%d\n", mjd, offset[i] + gpsMinusTAI > output
    }
    close(output)
    printf "%s laid out from %s: up to %s, GPS-UTC %d s since %s\n", table, list, limit, offset[entries] + gpsMinusTAI,
           civil(seconds[entries] / 86400 - ntpToUnix / 86400)
}
' "$input") || status=$?

case $mode:$status in
layout:0)
    # mktemp made it for its owner alone.
    chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$temporary"
    # -T: a folder that took the table's name meanwhile is no place to move the table into.
    if ! mv -fT "$temporary" "$table"; then
        echo "$table not laid out" >&2
        exit 1
    fi
    ;;
layout:3) status=0 ;;
esac
[ -z "$said" ] || printf '%s\n' "$said"
exit "$status"
