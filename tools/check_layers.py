#!/usr/bin/env python3
"""Checks the include graph of src/: every include between the module's folders runs down the
layers (core <- config, hooking <- engine <- ui, installer <- host), and no file reaches itself
through its includes. Prints each offence; exits 1 if there is any."""
import os
import re
import sys

# The folders each folder may include from, besides itself.
ALLOWED = {
    "core": set(),
    "config": {"core"},
    "hooking": {"core"},
    "engine": {"core", "config", "hooking"},
    "ui": {"core", "config", "hooking", "engine"},
    "installer": {"core", "config", "hooking", "engine"},
    "host": {"core", "config", "hooking", "engine", "ui", "installer"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(src):
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src).replace(os.sep, "/")


def includes_of(src, path):
    """The files of src/ that path includes, as paths relative to src/."""
    found = []
    with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
        for line in f:
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            for candidate in (name, os.path.normpath(os.path.join(os.path.dirname(path), name))):
                candidate = candidate.replace(os.sep, "/")
                if os.path.isfile(os.path.join(src, candidate)):
                    found.append(candidate)
                    break
    return found


def layer_offences(graph):
    offences = []
    for path, targets in sorted(graph.items()):
        folder = path.split("/")[0]
        if folder not in ALLOWED:
            offences.append(f"{path}: folder {folder} has no place in the layers")
            continue
        for target in targets:
            other = target.split("/")[0]
            if other != folder and other not in ALLOWED[folder]:
                offences.append(f"{path} includes {target}: {folder} may not depend on {other}")
    return offences


def cycle_offences(graph):
    offences = []
    state = {}  # path -> 1 while on the stack, 2 when done

    def visit(path, stack):
        state[path] = 1
        stack.append(path)
        for target in graph.get(path, []):
            if state.get(target) == 1:
                offences.append("include cycle: " + " -> ".join(stack[stack.index(target):] + [target]))
            elif target not in state:
                visit(target, stack)
        stack.pop()
        state[path] = 2

    for path in sorted(graph):
        if path not in state:
            visit(path, [])
    return offences


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    graph = {path: includes_of(src, path) for path in source_files(src)}
    offences = layer_offences(graph) + cycle_offences(graph)
    for offence in offences:
        print(offence)
    if offences:
        return 1
    print(f"{len(graph)} files of src/: every include runs down the layers, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
