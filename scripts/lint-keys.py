#!/usr/bin/env python3
"""Prints a key for each translation unit that changes whenever anything clang-tidy reads for
it changes: the unit, every header it includes (the project's, the generated and the system's,
as the last build recorded them), its compile command, clang-tidy's version and configuration.
A unit whose key was found clean before needs no analysis again: the same input gives the same
findings. Units whose includes the build did not record get no key and are always analysed. A header
counts by its full path, however the build recorded it (ccache records paths inside the
checkout relative to the build folder).

Usage: lint-keys.py <build folder> <unit>...   Prints "<unit> <key>" or "<unit> -" per line.
"""
import hashlib
import json
import os
import re
import subprocess
import sys


def file_digest(path, cache):
    if path not in cache:
        try:
            with open(path, 'rb') as f:
                cache[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            cache[path] = 'missing'
    return cache[path]


def recorded_includes(build):
    """Object file -> the files its compilation read, from ninja's log of dependencies."""
    out = subprocess.run(['ninja', '-C', build, '-t', 'deps'], capture_output=True, text=True,
                         check=False).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line[0].isspace():
            current = line.split(':', 1)[0] if '(VALID)' in line else None
            if current:
                deps[current] = []
        elif current and line.strip():
            deps[current].append(line.strip())
    return deps


def main():
    build, units = sys.argv[1], sys.argv[2:]
    source_root = os.getcwd()
    build_root = os.path.abspath(build)

    def portable(text):
        return text.replace(build_root, '<build>').replace(source_root, '<source>')

    with open(os.path.join(build, 'compile_commands.json')) as f:
        commands = {os.path.relpath(e['file'], source_root): e for e in json.load(f)}
    deps = recorded_includes(build)
    version = subprocess.run(['clang-tidy', '--version'], capture_output=True, text=True,
                             check=False).stdout
    with open('.clang-tidy', 'rb') as f:
        config = f.read()
    digests = {}
    for unit in units:
        entry = commands.get(unit)
        output = re.search(r' -o (\S+)', entry['command']) if entry else None
        includes = deps.get(output.group(1)) if output else None
        if not includes:
            print(unit, '-')
            continue
        key = hashlib.sha256()
        key.update(version.encode())
        key.update(config)
        key.update(portable(entry['command'].replace(output.group(0), '')).encode())
        for path in includes:
            path = os.path.normpath(os.path.join(build_root, path))
            key.update(portable(path).encode())
            key.update(file_digest(path, digests).encode())
        print(unit, key.hexdigest())


main()
