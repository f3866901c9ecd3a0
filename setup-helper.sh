#!/bin/sh
# Sets up the helper that exports Time Machine's per-backup sizes for Kestrix: builds it when the
# built copy is missing or older than its source, then installs it with packaging/install-helper.sh
# as root (through sudo unless already root). Arguments go to install-helper.sh unchanged
# (for example a destination prefix or --refresh-group GROUP); without any it installs into "/".
#
#   ./setup-helper.sh [install-helper.sh options] [PREFIX]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
helper="build/kestrix_helper/kestrix-helper"

say() { printf '%s\n' "setup-helper: $*"; }

if [ ! -x "$helper" ] || [ -n "$(find kestrix_helper -newer "$helper" -type f 2>/dev/null | head -n 1)" ]; then
    say "building the helper ($helper)…"
    if [ ! -f build/CMakeCache.txt ]; then
        command -v cmake >/dev/null 2>&1 || { say "cmake is missing: run ./scripts/bootstrap first" >&2; exit 1; }
        cmake -S . -B build -G Ninja >/dev/null
    fi
    cmake --build build --target kestrix-helper
else
    say "the helper is already built ($helper)"
fi

if [ "$(id -u)" -eq 0 ]; then
    say "installing it: packaging/install-helper.sh $*"
    exec packaging/install-helper.sh --helper "$here/$helper" "$@"
fi
command -v sudo >/dev/null 2>&1 || { say "installing needs root, and sudo is missing: run this as root" >&2; exit 1; }
say "installing it as root (sudo will ask for your password): packaging/install-helper.sh $*"
exec sudo packaging/install-helper.sh --helper "$here/$helper" "$@"
