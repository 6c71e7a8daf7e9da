#!/bin/sh
# The plain C interface's header compiles as strict C99 and as C++ with the module's compilers
# (mingw-w64 GCC, both targets) and with clang for Microsoft's targets, and every compiler lays
# its structures out as c_header_layout.c writes down. Usage: check_c_header.sh SOURCE_DIR
set -eu
source_dir=$1
layout="$source_dir/tests/plugin/c_header_layout.c"
include="-I$source_dir/src"
status=0
check() {
  if "$@"; then echo "ok: $*"; else echo "FAILED: $*"; status=1; fi
}
for prefix in i686-w64-mingw32 x86_64-w64-mingw32; do
  check "$prefix-gcc" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only $include "$layout"
  check "$prefix-g++" -std=c++11 -pedantic -Wall -Wextra -Werror -fsyntax-only $include -x c++ "$layout"
done
for target in i686-pc-windows-msvc x86_64-pc-windows-msvc; do
  check clang --target=$target -ffreestanding -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only $include "$layout"
  check clang --target=$target -ffreestanding -std=c++11 -Wall -Wextra -Werror -fsyntax-only $include -x c++ "$layout"
done
# i686: with another default convention the header's types stay __cdecl.
check i686-w64-mingw32-gcc -mrtd -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only $include "$layout"
check clang --target=i686-pc-windows-msvc -mrtd -ffreestanding -std=c99 -Wall -Wextra -Werror -fsyntax-only $include "$layout"
exit $status
