#!/usr/bin/env python3
"""Checks the PE32+ images of a UEFI target build directory.

usage: check_images.py <uefi-build-dir> <check> [--readobj TOOL] [--nm TOOL]

checks:
  format   every images/*.efi is a PE32+ x86-64 EFI image of the right kind
           (boot service driver, or application for the known applications)
           according to file(1), and carries base relocations
  imports  no image has an import, delay-import or export table
  crt      no static library of the build defines a C runtime routine other
           than memset/memcpy/memmove/memcmp (KroCompilerRt), and no image
           was linked with a default library
  optimised every compile command of the build (compile_commands.json)
           carries the optimisation of its build type: -O2 or -Os for
           Release, MinSizeRel and RelWithDebInfo, -O0 for Debug
Exit 77 (skipped) when the directory or its images do not exist.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys

SKIP = 77
APPLICATIONS = {"Orvik", "UefiTargetHelloApp", "UefiProbe"}
FILE_DRIVER = "PE32+ executable (EFI boot service driver) x86-64"
FILE_APP = "PE32+ executable (EFI application) x86-64"

# C runtime entry points that must not be defined by firmware libraries.
CRT_NAMES = {
    "malloc", "calloc", "realloc", "free", "strlen", "strcmp", "strncmp",
    "strcpy", "strncpy", "strcat", "strchr", "strrchr", "strstr", "strdup",
    "printf", "sprintf", "snprintf", "vsprintf", "vsnprintf", "sscanf",
    "fprintf", "puts", "putchar", "strtod", "strtol", "strtoul", "atoi",
    "tolower", "toupper", "isdigit", "isspace", "fabs", "floor", "ceil",
    "sqrt", "pow", "exp", "log", "abort", "exit", "atexit", "localeconv",
    "__chkstk", "___chkstk_ms", "__security_cookie", "__security_check_cookie",
    "_purecall", "__cxa_pure_virtual", "__cxa_atexit", "__cxa_guard_acquire",
    "_Znwm", "_ZdlPv", "??2@YAPEAX_K@Z", "??3@YAXPEAX@Z",
}


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def images(build):
    return sorted((build / "images").glob("*.efi"))


def check_format(build, tools):
    failures = []
    for image in images(build):
        text = run(["file", "-b", str(image)])
        want = FILE_APP if image.stem in APPLICATIONS else FILE_DRIVER
        if want not in text:
            failures.append(f"{image.name}: file says '{text.strip()}', want '{want}'")
        headers = run([tools.readobj, "--file-headers", str(image)])
        size = re.search(r"BaseRelocationTableSize:\s*0x([0-9A-Fa-f]+)", headers)
        if not size or int(size.group(1), 16) == 0:
            failures.append(f"{image.name}: no base relocations (image could only load at its link address)")
    return failures


def check_imports(build, tools):
    failures = []
    for image in images(build):
        headers = run([tools.readobj, "--file-headers", str(image)])
        for table in ("ImportTable", "DelayImportDescriptor", "ExportTable", "ImportAddressTable"):
            m = re.search(table + r"Size:\s*0x([0-9A-Fa-f]+)", headers)
            if m and int(m.group(1), 16) != 0:
                failures.append(f"{image.name}: has a non-empty {table}")
        imports = run([tools.readobj, "--coff-imports", str(image)])
        for name in re.findall(r"Name:\s*(\S+\.dll)", imports, re.IGNORECASE):
            failures.append(f"{image.name}: imports from {name}")
    return failures


def check_crt(build, tools):
    failures = []
    libs = sorted(build.rglob("*.lib"))
    for lib in libs:
        out = subprocess.run([tools.nm, "--defined-only", "--extern-only", str(lib)],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[2] in CRT_NAMES:
                failures.append(f"{lib.relative_to(build)}: defines C runtime symbol {parts[2]}")
    # A .drectve /DEFAULTLIB is harmless under /nodefaultlib, but the link
    # command of every image must carry /nodefaultlib.
    ninja = build / "build.ninja"
    if ninja.exists():
        for line in ninja.read_text().splitlines():
            if "lld-link" in line and "/out:" in line and "/nodefaultlib" not in line:
                failures.append("an image link lacks /nodefaultlib: " + line.strip()[:160])
    return failures


OPTIMISATION = {"RELEASE": ("-O2", "-Os"), "MINSIZEREL": ("-Os",), "RELWITHDEBINFO": ("-O2",), "DEBUG": ("-O0",)}


def check_optimised(build, tools):
    cache = (build / "CMakeCache.txt").read_text()
    m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.MULTILINE)
    build_type = (m.group(1).strip() if m else "") or "Release"
    wanted = OPTIMISATION.get(build_type.upper())
    if wanted is None:
        return [f"unknown build type {build_type!r}"]
    commands = json.loads((build / "compile_commands.json").read_text())
    failures = []
    for entry in commands:
        words = entry.get("command", " ".join(entry.get("arguments", []))).split()
        levels = [w for w in words if re.fullmatch(r"-O[0-3sz]?", w)]
        if not levels or levels[-1] not in wanted:
            failures.append(f"{pathlib.Path(entry['file']).name}: compiled with {levels or 'no -O'}, "
                            f"want {' or '.join(wanted)} for {build_type}")
    return failures[:20] + ([f"... and {len(failures) - 20} more"] if len(failures) > 20 else [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("check", choices=["format", "imports", "crt", "optimised"])
    parser.add_argument("--readobj", default="llvm-readobj-14")
    parser.add_argument("--nm", default="llvm-nm-14")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    if not images(build):
        print(f"SKIP: no PE32+ images in {build}/images (build them with scripts/build-uefi.sh {build})")
        return SKIP
    failures = {"format": check_format, "imports": check_imports, "crt": check_crt,
                "optimised": check_optimised}[args.check](build, args)
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{args.check}: {len(images(build))} images OK: " + ", ".join(i.stem for i in images(build)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
