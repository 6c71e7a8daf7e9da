#!/usr/bin/env python3
"""Extends a file with zero bytes to an exact size (the game stand-in must be exactly as
long as the supported host executable). Fails if the file is already longer."""
import os
import sys

path, size = sys.argv[1], int(sys.argv[2])
current = os.path.getsize(path)
if current > size:
    sys.exit(f"{path} is {current} bytes, more than {size}")
with open(path, "r+b") as f:
    f.truncate(size)
