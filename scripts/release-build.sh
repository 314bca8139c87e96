# shellcheck shell=bash
# Sourced by run.sh and install-service.sh, from the repository's root: the release build and the leap-second table
# that both lay out.

release_build=${TRELMAR_RELEASE_BUILD_DIR:-build/release}

# Installs what is missing and builds the release build; release_program is then the path of its trelmar program.
# The arguments, if any, are the command that runs the build (another user's, for one); the packages are installed
# by this shell's user. leap_seconds_table, when set, names the leap-second table that the caller lays out: while it
# is current, an expired list of tzdata's asks nothing of the registry.
# shellcheck disable=SC2120 # without arguments, this shell's user builds it
build_release() {
    TRELMAR_LEAP_SECONDS_TABLE=${leap_seconds_table:-} bash scripts/deps.sh build
    "$@" cmake -S . -B "$release_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMAR_TESTS=OFF
    "$@" cmake --build "$release_build"
    # shellcheck disable=SC2034 # read by the scripts that source this one
    release_program=$release_build/src/app/trelmar
}

# The IERS list that Debian's tzdata keeps current, and the script that makes the engine's table from it.
leap_seconds_list=/usr/share/zoneinfo/leap-seconds.list
leap_seconds_script=scripts/leap-seconds.sh

# Lays out the leap-second table TABLE from that list, unless the table there holds as long. A list that cannot serve
# is reported and the layout goes on all the same: the engine then learns the count from the receiver.
lay_out_leap_seconds() {
    sh "$leap_seconds_script" "$leap_seconds_list" "$1" || true
}
