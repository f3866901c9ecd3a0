#!/bin/sh
# Removes kestrix-helper and everything packaging/install-helper.sh installed, under a destination
# prefix ("/" when none is given), and unloads its job. Installed beside the helper as
# /usr/local/libexec/kestrix-uninstall.sh; Kestrix runs it with administrator rights.
#
#   kestrix-uninstall.sh [PREFIX]
#
# The service manager's tool is taken from under PREFIX, as by the installer. Every step goes on
# when another one fails; rm never follows a link, it removes the link.
set -u

prefix=${1:-/}
root=${prefix%/}
label=com.lumaren.Kestrix.helper

if [ "$(id -u)" -ne 0 ]; then
    echo "kestrix-uninstall.sh: must run as root" >&2
    exit 1
fi

status=0
remove() {
    rm -rf "$@" || status=1
}

# The job is unloaded while its definition is still in place, so the service manager can find
# everything it has to undo.
if [ "$(uname -s)" = Darwin ]; then
    if [ -x "$root/bin/launchctl" ]; then
        "$root/bin/launchctl" bootout "system/$label" 2>/dev/null || true
    fi
elif [ -x "$root/bin/systemctl" ]; then
    "$root/bin/systemctl" disable --now kestrix-helper.timer kestrix-helper.path 2>/dev/null || true
fi

remove "$root/Library/LaunchDaemons/$label.plist" \
    "$root/etc/systemd/system/kestrix-helper.service" \
    "$root/etc/systemd/system/kestrix-helper.timer" \
    "$root/etc/systemd/system/kestrix-helper.path"
remove "$root/usr/local/libexec/kestrix-helper" "$root/usr/local/libexec/kestrix-uninstall.sh"
remove "$root/Library/Application Support/Kestrix"
remove "$root/var/log/kestrix-helper.log"

if [ "$(uname -s)" != Darwin ] && [ -x "$root/bin/systemctl" ]; then
    "$root/bin/systemctl" daemon-reload 2>/dev/null || true
fi

exit $status
