#!/usr/bin/env bash
# Installs the Debian packages a task needs, and only those still missing.
# Usage: scripts/deps.sh build|test|fuzz|bench ...
set -euo pipefail

build_pkgs=(cmake ninja-build g++ ccache pkg-config libpoco-dev libboost-dev libboost-system-dev
            libboost-date-time-dev libeigen3-dev libmsgsl-dev libsqlite3-dev libssl-dev tzdata)
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev
           python3 python3-websockets curl sqlite3 socat geographiclib-tools procps proj-data iproute2
           systemd)
fuzz_pkgs=(clang-16 libclang-rt-16-dev llvm-16)
bench_pkgs=(libbenchmark-dev nlohmann-json3-dev rapidjson-dev python3-websockets iproute2)

wanted=()
for set in "$@"; do
    case "$set" in
        build) wanted+=("${build_pkgs[@]}") ;;
        test) wanted+=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
        fuzz) wanted+=("${build_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
        bench) wanted+=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
        *) echo "deps.sh: unknown set '$set'" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

# The engine's leap-second table comes from tzdata's IERS list (scripts/leap-seconds.sh), which is only good up to its
# expiry: an installed tzdata whose list has expired is brought up to the registry's version, unless the table that
# the caller lays out, TRELMAR_LEAP_SECONDS_TABLE (run.sh's; for install-service.sh a copy of the installed table's
# start, as root read it), is current (laid out by hand from a later list, for one). A machine whose
# registry cannot be reached or holds no newer tzdata (apt-get update only warns there) goes on without it, once told
# how to lay the table out by hand; a package tool held up by another install's lock is named as that.
# TRELMAR_LEAP_SECONDS_LIST names another list (for tests).
leap_list=${TRELMAR_LEAP_SECONDS_LIST:-/usr/share/zoneinfo/leap-seconds.list}
leap_table=${TRELMAR_LEAP_SECONDS_TABLE:-}
leap_seconds() { sh "$(dirname "$0")/leap-seconds.sh" "$@"; }
list_expired() { leap_seconds --expired "$leap_list"; }
table_current() { [[ -n $leap_table ]] && leap_seconds --current "$leap_table" >/dev/null; }
refresh_tzdata=0
if [[ " ${missing[*]} " != *" tzdata "* ]] && ! table_current && expiry=$(list_expired); then
    echo "The leap-second list of tzdata $(dpkg-query -W -f='${Version}' tzdata) expired on $expiry:" \
         "bringing tzdata up to the registry's version"
    refresh_tzdata=1
fi

updated=0
# De-duplicate while keeping order.
if ((${#missing[@]})); then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    updated=1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# apt-get for tzdata, as root: what it says on its error output is said as ever, and kept in apt_errors.
apt_errors=""
apt_for_tzdata() {
    local said status=0
    { said=$(DEBIAN_FRONTEND=noninteractive $sudo apt-get "$@" 2>&1 >&3 3>&-) || status=$?; } 3>&1
    [[ -z $said ]] || printf '%s\n' "$said" >&2
    apt_errors+=$said
    return "$status"
}
if ((refresh_tzdata)); then
    if { ((updated)) || apt_for_tzdata update -qq; }; then
        apt_for_tzdata install -y -qq --only-upgrade tzdata || true
    fi
    # apt names the lock it could not take by its path, in every language.
    if [[ $apt_errors =~ /var/(lib/dpkg|lib/apt/lists|cache/apt/archives)/lock ]]; then
        echo "deps.sh: apt-get found its lock held by another install (above): tzdata was not brought up to the" \
             "registry's version; run this again once that install has ended" >&2
    elif list_expired >/dev/null; then
        echo "deps.sh: the leap-second list of tzdata $(dpkg-query -W -f='${Version}' tzdata) is still expired: lay" \
             "out the leap-second table by hand from a current leap-seconds.list FILE (the IERS publishes it;" \
             "docs/service.md: The leap-second table): for ./scripts/run.sh," \
             "sh scripts/leap-seconds.sh FILE run/Resources/LeapSeconds.lsf; for the installed service," \
             "./scripts/install-service.sh --program /opt/trelmar/trelmar --leap-seconds-list FILE" >&2
    fi
fi
