#!/usr/bin/env python3
"""Prints the instructions the i686 module runs in `PresentHook` while the overlay is hidden,
read from the module's own machine code.

    tools/hidden_present_path.py MODULE [--objdump TOOL] [--nm TOOL] [--objcopy TOOL]

The hidden path is found, not assumed: every path through the function's disassembly from its
entry is followed, and the hidden one is the path that leaves through the indirect jump to
`PresentTrampoline` (the game's own Present) without calling anything. The module is also
stripped as the players' package strips it, and its code is checked to be the same bytes, so
the listing is the shipping module's code. Exit status 1 when no such path exists or the code
differs."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S.*?)\s*$")
DIRECT_TARGET = re.compile(r"^(j\w+)\s+([0-9a-f]+)\b")


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def symbol_address(nm, module, pattern):
    for line in run([nm, module]).splitlines():
        parts = line.split()
        if len(parts) == 3 and re.search(pattern, parts[2]):
            return int(parts[0], 16), parts[2]
    sys.exit(f"hidden_present_path: no symbol matching {pattern} in {module}")


def data_symbols(nm, module):
    """Address -> name of the module's data symbols (and the overlay record's fields by offset)."""
    names = {}
    for line in run([nm, "-C", module]).splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "bBdD":
            names[int(parts[0], 16)] = parts[2]
    for address, name in sorted(names.items()):
        if name == "TheOverlayData":
            for offset in range(1, 256):
                names.setdefault(address + offset, f"TheOverlayData+{offset}")
    return names


def disassemble(objdump, module, symbol):
    listing = run([objdump, "-d", "--no-show-raw-insn", f"--disassemble={symbol}", module])
    code = []
    for line in listing.splitlines():
        match = INSTRUCTION.match(line)
        if match:
            code.append((int(match.group(1), 16), match.group(2)))
    return code


def successors(code, index):
    """The indexes an instruction may continue at; None for a jump out of the function."""
    address, text = code[index]
    mnemonic = text.split()[0]
    by_address = {a: i for i, (a, _) in enumerate(code)}
    if mnemonic.startswith("ret"):
        return []
    direct = DIRECT_TARGET.match(text)
    if mnemonic == "jmp":
        if direct and int(direct.group(2), 16) in by_address:
            return [by_address[int(direct.group(2), 16)]]
        return None  # leaves the function: a tail call
    following = [index + 1] if index + 1 < len(code) else []
    if mnemonic.startswith("j") and direct and int(direct.group(2), 16) in by_address:
        return following + [by_address[int(direct.group(2), 16)]]
    return following


def hidden_paths(code, trampoline):
    """Paths from the entry that end in `jmp *trampoline` and call nothing on the way."""
    exit_text = f"jmp    *0x{trampoline:x}"
    found = []

    def walk(index, path):
        if index in path or len(path) > len(code):
            return
        text = code[index][1]
        path = path + [index]
        if text.split()[0] == "call":
            return
        if " ".join(text.split()) == " ".join(exit_text.split()):
            found.append(path)
            return
        for following in successors(code, index) or []:
            walk(following, path)

    walk(0, [])
    return found


def text_section(objcopy, module, scratch):
    out = os.path.join(scratch, os.path.basename(module) + ".text")
    subprocess.run([objcopy, "-O", "binary", "-j", ".text", module, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def same_code_as_shipped(objcopy, module):
    with tempfile.TemporaryDirectory() as scratch:
        stripped = os.path.join(scratch, "shipped.asi")
        subprocess.run([objcopy, "--strip-all", module, stripped], check=True)
        return text_section(objcopy, module, scratch) == text_section(objcopy, stripped, scratch)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--nm", default="i686-w64-mingw32-nm")
    parser.add_argument("--objcopy", default="i686-w64-mingw32-objcopy")
    arguments = parser.parse_args()

    hook, hook_symbol = symbol_address(arguments.nm, arguments.module, r"PresentHook.*@20$")
    trampoline, _ = symbol_address(arguments.nm, arguments.module, r"^_PresentTrampoline$")
    code = disassemble(arguments.objdump, arguments.module, hook_symbol)
    if not code or code[0][0] != hook:
        sys.exit("hidden_present_path: PresentHook's code was not found")
    shipped = same_code_as_shipped(arguments.objcopy, arguments.module)
    paths = hidden_paths(code, trampoline)

    print(f"PresentHook at 0x{hook:08x}, {len(code)} instructions in all; "
          f"code {'identical to' if shipped else 'DIFFERENT from'} the stripped players' module")
    if len(paths) != 1:
        print(f"expected one hidden path, found {len(paths)}")
        return 1
    path = paths[0]
    names = data_symbols(arguments.nm, arguments.module)
    module_reads, stack_accesses = [], 0
    for index in path:
        address, text = code[index]
        absolute = re.search(r"\b0x([0-9a-f]{6,8})\b", text)
        name = names.get(int(absolute.group(1), 16), "") if absolute and not text.startswith("j") or \
            (absolute and text.startswith("jmp    *")) else ""
        if name:
            module_reads.append(name)
        if "%esp" in text or text.split()[0] in ("push", "pop"):
            stack_accesses += 1
        print(f"  0x{address:08x}  {text}" + (f"    ; {name}" if name else ""))
    branches = sum(1 for i in path if code[i][1].startswith("j") and not code[i][1].startswith("jmp"))
    print(f"hidden path: {len(path)} instructions in PresentHook: {len(module_reads)} reads of the module's data "
          f"({', '.join(module_reads)}), {stack_accesses} stack accesses, {branches} conditional branches "
          f"not taken, and the jump to the game's Present. The hook adds one instruction before them, the "
          f"5-byte jmp rel32 written at Present's entry, and one after the moved instructions, the "
          f"trampoline's jump back.")
    return 0 if shipped else 1


if __name__ == "__main__":
    sys.exit(main())
