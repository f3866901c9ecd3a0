#!/bin/sh
# Removes kestrix-helper and everything packaging/install-helper.sh installed, under a destination
# prefix ("/" when none is given), and unloads its job. Installed beside the helper as
# /usr/local/libexec/kestrix-uninstall.sh; Kestrix runs it with administrator rights.
#
#   kestrix-uninstall.sh [PREFIX]
#
# The service manager's tool is taken from under PREFIX, as by the installer. Every step goes on
# when another one fails, and the exit status is 1 when any failed; rm never follows a link, it
# removes the link.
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
# everything it has to undo. A job that is not loaded is left alone; one that fails to unload makes
# the whole removal fail, with the tool's own message.
units="$root/etc/systemd/system"
if [ "$(uname -s)" = Darwin ]; then
    if [ -x "$root/bin/launchctl" ] && "$root/bin/launchctl" print "system/$label" >/dev/null 2>&1; then
        "$root/bin/launchctl" bootout "system/$label" || status=1
    fi
elif [ -x "$root/bin/systemctl" ] && { [ -e "$units/kestrix-helper.timer" ] || [ -e "$units/kestrix-helper.path" ]; }; then
    "$root/bin/systemctl" disable --now kestrix-helper.timer kestrix-helper.path || status=1
fi

remove "$root/Library/LaunchDaemons/$label.plist" \
    "$root/etc/systemd/system/kestrix-helper.service" \
    "$root/etc/systemd/system/kestrix-helper.timer" \
    "$root/etc/systemd/system/kestrix-helper.path"
remove "$root/usr/local/libexec/kestrix-helper" "$root/usr/local/libexec/kestrix-uninstall.sh" \
    "$root/usr/local/libexec/kestrix-app-path"
remove "$root/Library/Application Support/Kestrix"
remove "$root/var/log/kestrix-helper.log"

if [ "$(uname -s)" != Darwin ] && [ -x "$root/bin/systemctl" ]; then
    "$root/bin/systemctl" daemon-reload || status=1
fi

exit $status
