#!/usr/bin/env bash
# Uninstalls the service that scripts/install-service.sh installed. As root:
#
#   scripts/uninstall-service.sh [--root DIR [--user NAME]]
#
# It stops and disables the service where systemd runs the machine, then ends every process of the service's user
# (scripts/service-user.sh end) and removes nothing until none is left: a process left ends it with status 1, named,
# and everything as it was but the service stopped; run it again. Then it removes what the install laid out, the
# tmpfiles.d file first (while it is there, every boot lays out /opt/trelmar again), the unit with its drop-ins,
# /opt/trelmar and the folders that restores set aside beside it (with the secrets of the state they replaced), and the
# user trelmar last (with its group), once no process of it runs again. It says what it leaves. Run again after a
# failure, it goes on where it stopped.
#
# --root DIR uninstalls below DIR instead of / (an image, a test), with --user NAME in place of trelmar, as the
# install's options do; systemctl is not run then (TRELMAR_SYSTEMCTL names a stand-in, for such a root only).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/uninstall-service.sh [--root DIR [--user NAME]]" >&2
    exit 2
}
fail() {
    echo "uninstall-service.sh: $*" >&2
    exit 1
}
root=""
user=trelmar
while (($#)); do
    case $1 in
    --root) (($# >= 2)) || usage; root=$2; shift 2 ;;
    --user) (($# >= 2)) || usage; user=$2; shift 2 ;;
    *) usage ;;
    esac
done
((EUID == 0)) || fail "run it as root: it removes a system user and what the install laid out below /opt and /etc"
# shellcheck source=scripts/service-paths.sh
source scripts/service-paths.sh
unit=$unit_directory/trelmar.service
tmpfiles=$tmpfiles_directory/trelmar.conf

# Every process of the user ends before anything is removed, and again before the user is.
end_processes() {
    getent passwd "$user" >/dev/null || return 0
    bash scripts/service-user.sh --user "$user" end ||
        fail "processes of the user $user still run (above): nothing more is removed; run it again"
}

if [[ -n $systemctl ]]; then
    "$systemctl" disable --now trelmar 2>/dev/null || "$systemctl" stop trelmar 2>/dev/null || true
    echo "Stopped and disabled the service trelmar"
fi
end_processes
uid=$(id -u "$user" 2>/dev/null || true)

rm -f "$tmpfiles"
rm -f "$unit"
rm -rf "$unit.d"
if [[ -n $systemctl ]]; then "$systemctl" daemon-reload; fi
echo "Removed $tmpfiles, $unit and its drop-ins ($unit.d)"
shopt -s nullglob
asides=("$root"/opt/trelmar.replaced.*)
rm -rf "$opt" "${asides[@]}"
echo "Removed $opt${asides[*]:+ and the folders that restores set aside beside it}"

if getent passwd "$user" >/dev/null; then
    end_processes
    userdel "$user"
    echo "Removed the user $user"
fi
if getent group "$user" >/dev/null; then
    groupdel "$user"
    echo "Removed the group $user"
fi

# What the user's uid still owns may lie on any file system (a recording's folder, /tmp, /dev/shm): the command that
# lists it crosses them all, but for the kernel's own.
owned=""
if [[ -n $uid ]]; then
    owned=" (files of uid $uid: find / \( -path /proc -o -path /sys \) -prune -o -uid $uid -print)"
fi
echo "Left as they are: this clone ($PWD, with its builds); the backups (/root/trelmar-backup/); a program kept to"
echo "go back to (/root/trelmar.previous) and the commit noted before an update (../trelmar.before-update); the Debian"
echo "packages that the scripts installed; and what the configurations recorded outside /opt/trelmar, or the"
echo "commands run as the user left in /tmp or /dev/shm$owned"
