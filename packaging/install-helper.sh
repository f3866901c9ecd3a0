#!/bin/sh
# Installs kestrix-helper, its uninstall script, its job definition and the shared support folder
# under a destination prefix ("/" for this machine), then asks the service manager to load the job.
#
#   packaging/install-helper.sh [--helper FILE] [--app PATH] [--service-manager launchd|systemd]
#                               [--refresh-group GROUP] [PREFIX]
#
# --helper           the built helper (default: build/kestrix_helper/kestrix-helper of this tree)
# --app              where the application is, as the installed system sees it (under PREFIX);
#                    not on macOS, where it is always /Applications/Kestrix.app. The helper removes
#                    itself once the application is gone, so the path is recorded for it in
#                    /usr/local/libexec/kestrix-app-path (default: build/Kestrix/kestrix of this tree)
# --service-manager  launchd on macOS, systemd elsewhere unless given
# --refresh-group    the group whose members may write the "refresh" file (default: admin on
#                    macOS; sudo, wheel or admin elsewhere, whichever exists first)
#
# Files are placed under PREFIX; what they contain names the paths as the installed system sees
# them (without PREFIX). The service manager's tool is also taken from under PREFIX
# (PREFIX/bin/launchctl, PREFIX/bin/systemctl), so that an installation into a test root never
# touches this machine's services; when that tool is missing, loading is skipped.
#
# Ownership is part of the helper's safety: it runs as root and refuses a shared support folder
# that anyone but root can change. So this script must run as root, and the folder is root's with
# mode 0755; the one file the application writes, "refresh", is created here, root's, writable by
# the refresh group (mode 0664). Members of that group can rewrite it but cannot create, replace or
# remove anything in the folder.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
helper="$here/../build/kestrix_helper/kestrix-helper"
app="$here/../build/Kestrix/kestrix"
manager=""
group=""
prefix="/"

usage() {
    sed -n '5,6p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 64
}

while [ $# -gt 0 ]; do
    case "$1" in
        --helper) [ $# -ge 2 ] || usage; helper=$2; shift 2 ;;
        --app) [ $# -ge 2 ] || usage; app=$2; shift 2 ;;
        --service-manager) [ $# -ge 2 ] || usage; manager=$2; shift 2 ;;
        --refresh-group) [ $# -ge 2 ] || usage; group=$2; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "install-helper.sh: unknown option $1" >&2; usage ;;
        *) prefix=$1; shift; [ $# -eq 0 ] || usage ;;
    esac
done

fail() {
    echo "install-helper.sh: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "must run as root: the helper's files have to belong to root"
command -v perl >/dev/null 2>&1 || fail "needs perl, to set up the log file through a descriptor"
if [ ! -f "$helper" ] || [ ! -x "$helper" ]; then fail "no built helper at $helper (build first, or pass --helper)"; fi

if [ -z "$manager" ]; then
    if [ "$(uname -s)" = Darwin ]; then manager=launchd; else manager=systemd; fi
fi
case "$manager" in launchd|systemd) ;; *) fail "unknown service manager: $manager" ;; esac

if [ -z "$group" ]; then
    if [ "$(uname -s)" = Darwin ]; then
        group='admin'
    else
        for candidate in sudo wheel admin; do
            if getent group "$candidate" >/dev/null 2>&1; then group=$candidate; break; fi
        done
        [ -n "$group" ] || group=0
    fi
fi

# Makes $1 a regular file of root's with mode 0644 without following anything planted at it.
own_log_file() {
    perl -e '
        use strict;
        use Fcntl qw(O_RDONLY O_WRONLY O_CREAT O_EXCL O_NOFOLLOW O_NONBLOCK S_ISREG S_ISDIR);
        my $path = $ARGV[0];
        for (1 .. 5) {
            my @named = lstat $path;
            if (@named && S_ISREG($named[2]) && $named[3] == 1) {
                if (sysopen(my $fh, $path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) {
                    my @open = stat $fh;
                    # Still the file looked at, not one swapped in meanwhile.
                    if (@open && $open[0] == $named[0] && $open[1] == $named[1] && $open[3] == 1) {
                        chown(0, 0, $fh) && chmod(0644, $fh) && exit 0;
                        die "cannot set the owner and mode of $path: $!\n";
                    }
                }
            } elsif (@named) {
                die "$path is a folder\n" if S_ISDIR($named[2]);
                unlink $path or die "cannot remove $path: $!\n";
            }
            # O_EXCL never follows a link: one planted again meanwhile makes this fail, not write.
            if (sysopen(my $fh, $path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {
                chown(0, 0, $fh) && chmod(0644, $fh) && exit 0;
                die "cannot set the owner and mode of $path: $!\n";
            }
        }
        die "cannot create $path: something keeps replacing it\n";
    ' "$1" || fail "could not put the helper's log in place safely"
}

root=${prefix%/}
libexec="$root/usr/local/libexec"

# Where the helper looks for the application: fixed on macOS, recorded here elsewhere. It must be
# there now, or the helper would count it missing and remove itself within minutes.
if [ "$(uname -s)" != Darwin ]; then
    case "$app" in
    /*) ;;
    *) app="$(cd "$(dirname "$app")" 2>/dev/null && pwd)/$(basename "$app")" || fail "no application at $app" ;;
    esac
    case "$app" in *'
'*) fail "the application's path holds a line break: $app" ;; esac
    [ -e "$root$app" ] || fail "no application at $root$app (build it first, or pass --app)"
fi
support="$root/Library/Application Support/Kestrix"
label=com.lumaren.Kestrix.helper

# Missing directories on the way are created root's with mode 0755; existing ones stay as they are.
umask 022
mkdir -p "$libexec" "$root/var/log" "$(dirname "$support")"

install -m 0755 -o 0 -g 0 "$helper" "$libexec/kestrix-helper"
install -m 0755 -o 0 -g 0 "$here/kestrix-uninstall.sh" "$libexec/kestrix-uninstall.sh"
if [ "$(uname -s)" != Darwin ]; then
    rm -f "$libexec/kestrix-app-path"
    printf '%s\n' "$app" >"$libexec/kestrix-app-path"
    chown 0:0 "$libexec/kestrix-app-path"
    chmod 0644 "$libexec/kestrix-app-path"
fi

# The shared support folder must be root's and writable by root only. One that exists in another
# state may hold anything its owner planted (links included): it is removed, links as links, and
# made anew; the helper writes a new export on its next run.
if [ -L "$support" ] || [ -e "$support" ]; then
    # "drwxr-xr-x" and the numeric owner: the group and other write flags must be "-", the owner 0.
    # shellcheck disable=SC2012 # one named entry, not a listing
    state=$(ls -ldn "$support" | awk '{ print substr($1, 1, 1) substr($1, 6, 1) substr($1, 9, 1) " " $3 }')
    [ "$state" = "d-- 0" ] || rm -rf "$support"
fi
mkdir -p "$support"
chown 0:0 "$support"
chmod 0755 "$support"

# The refresh file: rewritten in place by the application, watched by the job.
rm -f "$support/refresh"
: >"$support/refresh"
chown "0:$group" "$support/refresh"
chmod 0664 "$support/refresh"

# The job sends the helper's standard error here; readable by everyone for kestrix-cli helper-status.
# The log folder may be writable by others (a syslog group), who could plant a link, a second name
# of a private file or a pipe at this path: only a plain file with one name is kept (its lines
# too), and it is changed through its descriptor, so nothing else is ever chowned, chmodded or
# created through the path. Anything else there is removed as itself and a new file is made.
own_log_file "$root/var/log/kestrix-helper.log"

case "$manager" in
launchd)
    mkdir -p "$root/Library/LaunchDaemons"
    install -m 0644 -o 0 -g 0 "$here/launchd/$label.plist" "$root/Library/LaunchDaemons/$label.plist"
    if [ -x "$root/bin/launchctl" ]; then
        "$root/bin/launchctl" bootout "system/$label" 2>/dev/null || true
        "$root/bin/launchctl" bootstrap system "/Library/LaunchDaemons/$label.plist"
    else
        echo "install-helper.sh: no $root/bin/launchctl; the job is installed but not loaded" >&2
    fi
    ;;
systemd)
    mkdir -p "$root/etc/systemd/system"
    for unit in kestrix-helper.service kestrix-helper.timer kestrix-helper.path; do
        install -m 0644 -o 0 -g 0 "$here/systemd/$unit" "$root/etc/systemd/system/$unit"
    done
    if [ -x "$root/bin/systemctl" ]; then
        "$root/bin/systemctl" daemon-reload
        "$root/bin/systemctl" enable --now kestrix-helper.timer kestrix-helper.path
    else
        echo "install-helper.sh: no $root/bin/systemctl; the units are installed but not enabled" >&2
    fi
    ;;
esac

echo "Installed kestrix-helper under ${prefix} (job: $manager, refresh group: $group)."
echo "Grant it Full Disk Access: /usr/local/libexec/kestrix-helper"
