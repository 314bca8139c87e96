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
# De-duplicate while keeping order.
if ((${#missing[@]})); then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
