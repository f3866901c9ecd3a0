#!/bin/sh
# Sets up the helper that exports Time Machine's per-backup sizes for Kestrix: brings the built
# helper up to date, then installs it with packaging/install-helper.sh as root (through sudo
# unless already root). Arguments go to install-helper.sh unchanged (for example a destination
# prefix, --refresh-group GROUP or --app PATH); without any it installs into "/" and, except on
# macOS, records this tree's built application as the one the helper serves. Relative paths
# among them are taken from the folder this is run in.
#
#   ./setup-helper.sh [install-helper.sh options] [PREFIX]
#
# KESTRIX_BUILD_DIR names the build folder (default: build/ of this tree).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${KESTRIX_BUILD_DIR:-$here/build}
helper="$build/kestrix_helper/kestrix-helper"
# A later --app among the arguments wins.
app="$build/Kestrix/kestrix"

say() { printf '%s\n' "setup-helper: $*"; }

command -v cmake >/dev/null 2>&1 || { say "cmake is missing: run ./scripts/bootstrap first" >&2; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
    say "configuring $build…"
    cmake -S "$here" -B "$build" -G Ninja >/dev/null
fi
# The build tool knows everything the helper is made from (the core library too), so it decides
# what is stale; an up-to-date helper costs a glance.
say "bringing the helper up to date ($helper)…"
cmake --build "$build" --target kestrix-helper

install="$here/packaging/install-helper.sh"
if [ "$(id -u)" -eq 0 ]; then
    say "installing it: packaging/install-helper.sh $*"
    exec "$install" --helper "$helper" --app "$app" "$@"
fi
command -v sudo >/dev/null 2>&1 || { say "installing needs root, and sudo is missing: run this as root" >&2; exit 1; }
say "installing it as root (sudo will ask for your password): packaging/install-helper.sh $*"
exec sudo "$install" --helper "$helper" --app "$app" "$@"
