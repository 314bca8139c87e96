# shellcheck shell=bash disable=SC2034,SC2154 # the caller sets user and fail, and uses what this sets
# Sourced by the service's install and uninstall: with $root (a folder to lay out below instead of /: an image, a
# test) and $user set, it checks them and sets the paths of the layout, the unit's folder and the tmpfiles.d folder,
# and systemctl: where systemd runs the machine that the layout is for, and below another root only a stand-in that
# TRELMAR_SYSTEMCTL names (a test's). The caller's fail ends it.
if [[ -n $root ]]; then
    [[ -d $root ]] || fail "--root $root is not a directory"
    root=$(realpath "$root")
    [[ $root != / ]] || root=""
fi
[[ -n $root || $user == trelmar ]] || fail "--user is for a layout below --root: the unit runs as trelmar"
systemctl=""
if [[ -n $root ]]; then
    systemctl=${TRELMAR_SYSTEMCTL:-}
elif [[ -d /run/systemd/system ]]; then
    systemctl=systemctl
fi
opt=$root/opt/trelmar
unit_directory=$root/etc/systemd/system
tmpfiles_directory=$root/etc/tmpfiles.d
