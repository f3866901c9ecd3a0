#!/usr/bin/env python3
"""Compiles every translation unit of ours for macOS with zig's clang, its macOS C headers and its
libc++, using the flags and definitions CMake wrote into compile_commands.json; then links the root
helper into Mach-O executables and checks what they load. Called by scripts/check-macos.

Prints each failing unit with its first error; exits non-zero when any unit fails or a link fails.
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import struct
import subprocess
import sys

# The folders whose units must build for the Mac.
OUR_FOLDERS = ("KestrixKit/", "kestrix_cli/", "kestrix_helper/", "simulator/", "Kestrix/")

# Third-party headers the units may see, as they lie in the distribution's /usr/include. glibc's and
# the kernel's headers stay out: the macOS C library's come from the toolchain.
THIRD_PARTY = ("sqlite3.h", "sqlite3ext.h", "SQLiteCpp", "plist", "unicode", "CLI", "nlohmann", "fast_float")
QT_INCLUDE = "/usr/include/x86_64-linux-gnu/qt6"

ARCHES = {"aarch64": 0x0100000C, "x86_64": 0x01000007}
MIN_MACOS = "13.0"


def make_third_party_folder(folder):
    """A folder that holds only the third-party headers, as links into the distribution's."""
    os.makedirs(folder, exist_ok=True)
    wanted = {name: os.path.join("/usr/include", name) for name in THIRD_PARTY}
    wanted["qt6"] = QT_INCLUDE
    for name, target in wanted.items():
        if not os.path.exists(target):
            sys.exit(f"check-macos: {target} is missing (scripts/bootstrap installs it)")
        link = os.path.join(folder, name)
        if os.path.islink(link) and os.readlink(link) == target:
            continue
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)


class UnmappedInclude(Exception):
    pass


def map_include(path, source_root, build_root, third_party):
    """Where an include folder of the Linux build is found in the check, or None to drop it."""
    real = os.path.realpath(path)
    for root in (source_root, build_root):
        if real == root or real.startswith(root + os.sep):
            # The build's generated folders do not exist in a tree that is only configured.
            return path if os.path.isdir(real) else None
    if real == QT_INCLUDE or real.startswith(QT_INCLUDE + os.sep):
        return os.path.join(third_party, "qt6", os.path.relpath(real, QT_INCLUDE))
    if "/qt6/mkspecs/" in real:
        return None  # Linux's qplatformdefs.h; nothing of ours includes it
    if real == "/usr/include":
        return third_party
    if real.startswith("/usr/include/"):
        first = os.path.relpath(real, "/usr/include").split(os.sep)[0]
        if first in THIRD_PARTY:
            return os.path.join(third_party, os.path.relpath(real, "/usr/include"))
    raise UnmappedInclude(path)


def flags_of(entry, source_root, build_root, third_party):
    """The compile_commands entry's flags, without compiler, outputs, dependency files and source."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # Skip a launcher (ccache) and the compiler.
    start = next(i for i, w in enumerate(words) if w.endswith(("++", "clang", "cc", "gcc")) and i < 3) + 1
    flags, i = [], start
    while i < len(words):
        w = words[i]
        take_next = w in ("-o", "-MF", "-MT", "-MQ")
        if take_next:
            i += 2
            continue
        if w in ("-c", "-MD", "-MMD", "--") or w == entry["file"] or os.path.abspath(
                os.path.join(entry["directory"], w)) == os.path.abspath(entry["file"]):
            i += 1
            continue
        if w in ("-I", "-isystem", "-iquote", "-idirafter"):
            mapped = map_include(words[i + 1], source_root, build_root, third_party)
            if mapped is not None:
                flags += [w, mapped]
            i += 2
            continue
        if w.startswith("-I"):
            mapped = map_include(w[2:], source_root, build_root, third_party)
            if mapped is not None:
                flags.append("-I" + mapped)
            i += 1
            continue
        flags.append(w)
        i += 1
    return flags


def first_error(output):
    for line in output.splitlines():
        if "error:" in line:
            return line.strip()
    lines = [l for l in output.splitlines() if l.strip()]
    return lines[0].strip() if lines else "(no message)"


def run_zig(command, work):
    # Started in the project's folder, `zig c++` fails with "FileNotFound" with its cache under
    # .cache/; it starts in the work folder instead, and every path it is given is absolute.
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=work)


def toolchain_flags(zig, arch, work):
    """The target, the C library and libc++ headers and libc++'s configuration that `zig c++` gives
    its clang for the architecture, as driver flags: read off the compile it would run (-###)."""
    probe = os.path.join(work, "probe.cpp")
    with open(probe, "w") as f:
        f.write("int main() {}\n")
    done = run_zig([zig, "c++", "-target", f"{arch}-macos.{MIN_MACOS}", "-###", "-c", probe, "-o", probe + ".o"], work)
    line = next((l for l in done.stdout.splitlines() if '"-cc1"' in l), None)
    if line is None:
        sys.exit(f"check-macos: zig did not show its compile for {arch}:\n{done.stdout}")
    words = shlex.split(line)
    flags = ["-target", words[words.index("-triple") + 1], "-nostdinc", "-nostdinc++"]
    for i, w in enumerate(words):
        if w == "-isystem":
            flags += ["-isystem", os.path.normpath(os.path.join(work, words[i + 1]))]
        elif w == "-D":
            flags.append("-D" + words[i + 1])
    return flags


def compile_unit(zig, toolchain, flags, path, extra, work):
    # zig's clang itself: `zig c++` would hash every header for its cache and generate code, and
    # only whether the unit compiles matters here.
    flags = [f for f in flags if not (f.startswith("-O") or f.startswith("-g"))]
    command = [zig, "clang", *toolchain, *flags, *extra, "-Wno-unknown-warning-option", "-fsyntax-only", path]
    done = run_zig(command, work)
    return done.returncode, done.stdout


def macho_dylibs(path, arch):
    """The libraries a thin 64-bit Mach-O executable loads; raises ValueError when it is not one."""
    with open(path, "rb") as f:
        data = f.read()
    magic, cputype, _, filetype, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != 0xFEEDFACF:
        raise ValueError("not a 64-bit Mach-O file")
    if cputype != ARCHES[arch]:
        raise ValueError(f"CPU type {cputype:#x}, not {arch}")
    if filetype != 2:
        raise ValueError(f"file type {filetype}, not an executable")
    dylibs, offset = [], 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd in (0xC, 0x18 | 0x80000000, 0x1F | 0x80000000):  # LC_LOAD_DYLIB, weak, reexport
            name_offset = struct.unpack_from("<I", data, offset + 8)[0]
            raw = data[offset + name_offset:offset + size]
            dylibs.append(raw.split(b"\0", 1)[0].decode())
        offset += size
    return dylibs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zig", required=True)
    parser.add_argument("--build", required=True, help="a configured build folder with compile_commands.json")
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True, help="folder for the header links and the linked helper")
    parser.add_argument("--sdk", required=True, help="the check's own declarations of missing SDK headers")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    source_root = os.path.realpath(args.source)
    build_root = os.path.realpath(args.build)
    work = os.path.realpath(args.work)
    third_party = os.path.join(work, "include")
    make_third_party_folder(third_party)

    with open(os.path.join(build_root, "compile_commands.json")) as f:
        entries = json.load(f)
    units = {}
    for entry in entries:
        path = os.path.realpath(entry["file"])
        rel = os.path.relpath(path, source_root)
        if rel.startswith(OUR_FOLDERS) and rel not in units:
            try:
                units[rel] = (path, flags_of(entry, source_root, build_root, third_party))
            except UnmappedInclude as e:
                sys.exit(f"check-macos: {rel}: include folder {e} is neither ours nor a known third party's")
    for folder in OUR_FOLDERS:
        if not any(rel.startswith(folder) for rel in units):
            sys.exit(f"check-macos: no unit of {folder} in compile_commands.json; is the build configured fully?")

    extra = ["-isystem", third_party, "-idirafter", os.path.realpath(args.sdk)]
    toolchains = {arch: toolchain_flags(args.zig, arch, work) for arch in ARCHES}
    jobs = [(arch, rel) for arch in ARCHES for rel in sorted(units)]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        futures = {pool.submit(compile_unit, args.zig, toolchains[arch], units[rel][1], units[rel][0], extra, work): (arch, rel)
                   for arch, rel in jobs}
        for future in concurrent.futures.as_completed(futures):
            arch, rel = futures[future]
            code, output = future.result()
            if code != 0:
                failures.append((arch, rel, first_error(output)))
                print(f"FAIL {arch}-macos {rel}: {first_error(output)}", flush=True)

    # The helper links nothing of ours, so it can be linked here into the real program.
    link_failures = []
    helper = "kestrix_helper/main.cpp"
    for arch in ARCHES:
        out = os.path.join(work, f"kestrix-helper-{arch}")
        if os.path.exists(out):
            os.remove(out)
        command = [args.zig, "c++", "-target", f"{arch}-macos.{MIN_MACOS}", *units[helper][1], *extra,
                   "-Wno-unknown-warning-option", "-O2", units[helper][0], "-o", out]
        done = run_zig(command, work)
        if done.returncode != 0:
            link_failures.append(f"{arch}: {first_error(done.stdout)}")
            continue
        try:
            dylibs = macho_dylibs(out, arch)
        except ValueError as e:
            link_failures.append(f"{arch}: {out}: {e}")
            continue
        foreign = [d for d in dylibs if not d.startswith(("/usr/lib/", "/System/Library/"))]
        if foreign:
            link_failures.append(f"{arch}: loads libraries that are not the system's: {', '.join(foreign)}")
        else:
            print(f"linked {out}: Mach-O executable for {arch}, loads {', '.join(dylibs)}")
    for failure in link_failures:
        print(f"FAIL linking kestrix-helper for {failure}")

    for arch in ARCHES:
        failed = sum(1 for a, _, _ in failures if a == arch)
        print(f"{arch}-macos: {len(units) - failed} of {len(units)} units compile")
    return 1 if failures or link_failures else 0


if __name__ == "__main__":
    sys.exit(main())
