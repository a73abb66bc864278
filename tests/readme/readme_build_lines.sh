#!/usr/bin/env bash
# The README's build and install lines against the tree they describe:
#  - a configuring line it gives in the text (`cmake -S . -B DIR ...`) also
#    builds the tree it configures (`&& cmake --build DIR`);
#  - the paragraph of the plain build's needs names every package that
#    `scripts/setup.sh test` installs beyond the main job's (the default
#    options' needs and the whole suite's);
#  - the CMake version it states is the one CMakeLists.txt requires, and no
#    CMake file of the tree uses a command, keyword or generator expression
#    that CMake added after it;
#  - the install example's prefix is the installation root the library
#    takes when QORROOT is not set.
#   bash readme_build_lines.sh <source dir>
set -uo pipefail
src=${1:?usage: readme_build_lines.sh <source dir>}
readme=$src/README.md
# shellcheck source=../support/check.sh
. "$src/tests/support/check.sh"

# Configuring lines of the text.
while IFS= read -r line; do
  dir=$(sed -n 's/.*-B \([^ ]*\).*/\1/p' <<<"$line")
  check "$line builds the tree it configures" 'grep -qF "&& cmake --build $dir" <<<"$line"'
done < <(grep -o '`cmake -S [^`]*`' "$readme" | tr -d '`')

# The plain build's needs, one paragraph, and the packages of the suite.
needs=$(awk -v RS= '/The plain build needs CMake/' "$readme")
check "the README has a paragraph of the plain build's needs" '[ -n "$needs" ]'
packages=$(sed -n 's/^test_pkgs=(\(.*\))$/\1/p' "$src/scripts/setup.sh")
check "scripts/setup.sh lists its packages" '[ -n "$packages" ]'
for pkg in $packages; do
  check "the plain build's paragraph names the package $pkg" 'grep -qF "\`$pkg\`" <<<"$needs"'
done

# The CMake version, and what the build's CMake files use (each pattern
# with the CMake version that added it).
stated=$(sed -n 's/.*The plain build needs CMake \([0-9.]*\) or later.*/\1/p' "$readme" | head -n 1)
required=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' "$src/CMakeLists.txt")
check "the README's CMake version ($stated) is the one CMakeLists.txt requires ($required)" \
  '[ -n "$stated" ] && [ "$stated" = "$required" ]'
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }
# The tree's own files (outside a git checkout, every one but the build
# trees').
files=$(cd "$src" && git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' '*.cmake.in' 2>/dev/null ||
  find . -path './build*' -prune -o \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.cmake.in' \) -print)
while read -r version pattern; do
  [ -z "$version" ] && continue
  if newer "$version" "$required"; then
    found=$(cd "$src" && grep -nE -- "$pattern" $files 2>/dev/null | head -n 3)
    check "no CMake file uses ${pattern} (CMake $version): $found" '[ -z "$found" ]'
  fi
done <<'TABLE'
3.21 \$<TARGET_RUNTIME_DLLS:
3.21 file\(COPY_FILE
3.22 ENVIRONMENT_MODIFICATION
3.23 FILE_SET
3.24 \$<LINK_LIBRARY:
3.24 \$<LINK_GROUP:
3.24 COMPILE_WARNING_AS_ERROR
3.24 \$<PATH:
3.24 \$<PATH_EQUAL:
3.24 FIND_PACKAGE_ARGS
3.25 (^|[^_A-Za-z])block\(
3.25 return\(PROPAGATE
3.26 \$<BUILD_LOCAL_INTERFACE:
3.27 \$<LIST:
3.27 \$<COMPILE_ONLY:
3.27 DEPENDS_EXPLICIT_ONLY
3.28 JOB_SERVER_AWARE
3.29 LINKER_TYPE
3.30 \$<STRING:
TABLE

# The install example's prefix.
prefix=$(sed -n 's/^    cmake --install [^ ]* --prefix \([^ ]*\)$/\1/p' "$readme")
root=$(sed -n 's/.*kDefaultRoot = "\([^"]*\)".*/\1/p' "$src/lib/os/backend.cpp")
check "the install example's prefix ($prefix) is the library's root without QORROOT ($root)" \
  '[ -n "$prefix" ] && [ "$prefix" = "$root" ]'

[ "$fail" -eq 0 ] && echo "readme_build_lines: the build and install lines hold"
exit "$fail"
