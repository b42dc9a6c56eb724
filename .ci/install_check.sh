#!/bin/sh
# Installs a build into a scratch prefix and uses it as a program outside the tree would:
#   1. the layout: libraries with their version links, header, Visual Basic module, pkg-config
#      file, CMake package, tool and manual page;
#   2. the installed shared library exports the header's functions and nothing else
#      (.ci/check_symbols.sh);
#   3. the installed tool runs from the prefix (its run path finds the installed library), and
#      its manual page renders cleanly and has an entry for every command "qvarc --help" lists;
#   4. examples/install_consumer/consumer.c, a C program, is built against the prefix through
#      pkg-config and through find_package(QvArc32), each with the shared and with the static
#      library, and run;
#   5. the README's example, examples/list_and_test, is built the same two ways and run on an
#      archive the installed qvarc makes.
# The prefix differs from the one the build was configured with, so the packages must be
# relocatable.
#
#   .ci/install_check.sh [build directory]      (default: build)
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build}
CC=${CC:-cc}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PREFIX=$TMP/prefix
status=0
fail() {
  echo "install_check: $*" >&2
  status=1
}

cmake --build "$BUILD" -j2 --target qvarc32 qvarc32_static qvarc >/dev/null
cmake --install "$BUILD" --prefix "$PREFIX" >"$TMP/install.log"

# ---- Layout ---------------------------------------------------------------------------------
pc=$(find "$PREFIX" -name qvarc32.pc)
[ -n "$pc" ] || { echo "install_check: no qvarc32.pc installed" >&2; exit 1; }
LIBDIR=$(dirname "$(dirname "$pc")")
version=$(sed -n 's/^Version: *//p' "$pc")
major=${version%%.*}
echo "install_check: version $version installed in $PREFIX (libraries in ${LIBDIR#"$PREFIX"/})"
for f in "$LIBDIR/libqvarc32.so.$version" "$LIBDIR/libqvarc32.a" \
         "$PREFIX/include/qvarc32.h" "$PREFIX/include/QvArc32.bas" \
         "$LIBDIR/cmake/QvArc32/QvArc32Config.cmake" "$LIBDIR/cmake/QvArc32/QvArc32ConfigVersion.cmake" \
         "$LIBDIR/cmake/QvArc32/QvArc32Targets.cmake" "$PREFIX/share/man/man1/qvarc.1"; do
  [ -f "$f" ] || fail "missing ${f#"$PREFIX"/}"
done
[ -x "$PREFIX/bin/qvarc" ] || fail "missing bin/qvarc"
# libqvarc32.so -> libqvarc32.so.<major> -> libqvarc32.so.<version>
[ "$(readlink "$LIBDIR/libqvarc32.so")" = "libqvarc32.so.$major" ] ||
  fail "lib/libqvarc32.so does not point to libqvarc32.so.$major"
[ "$(readlink "$LIBDIR/libqvarc32.so.$major")" = "libqvarc32.so.$version" ] ||
  fail "lib/libqvarc32.so.$major does not point to libqvarc32.so.$version"
cmp -s "$PREFIX/include/qvarc32.h" include/qvarc32.h || fail "installed qvarc32.h differs from include/"
[ $status -eq 0 ] || exit 1

# ---- Exports --------------------------------------------------------------------------------
.ci/check_symbols.sh "$LIBDIR/libqvarc32.so.$version" || status=1

# ---- The tool and its manual page -------------------------------------------------------------
help=$(env -u LD_LIBRARY_PATH "$PREFIX/bin/qvarc" --help) || fail "installed qvarc --help failed"
resolved=$(env -u LD_LIBRARY_PATH ldd "$PREFIX/bin/qvarc" | sed -n 's/.*libqvarc32\.so[^ ]* => \([^ ]*\).*/\1/p')
[ -z "$resolved" ] || resolved=$(readlink -f "$resolved")
case "$resolved" in
  "$(readlink -f "$LIBDIR")"/*) ;;
  *) fail "installed qvarc loads '${resolved:-no libqvarc32}', not the library in $LIBDIR" ;;
esac
(cd "$TMP" && env -u LD_LIBRARY_PATH "$PREFIX/bin/qvarc" demo demo >demo.log 2>&1) ||
  { cat "$TMP/demo.log"; fail "installed qvarc demo failed"; }

MAN=$PREFIX/share/man/man1/qvarc.1
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -ww -z "$MAN" 2>&1) || true
  [ -z "$warnings" ] || fail "manual page warnings:
$warnings"
fi
# Each command line of the help text ("  name, alias  usage  text" or "  name  usage  text")
# needs its entry: a tag line ".B name" or ".BR name ..." that also gives the alias.
echo "$help" | awk '/^  [a-z]/ { alias = ""; name = $1; if (name ~ /,$/) { sub(/,$/, "", name); alias = $2 } print name, alias }' |
while read -r name alias; do
  tag=$(grep -E "^\.BR? $name( |$)" "$MAN" | head -1)
  if [ -z "$tag" ]; then
    echo "install_check: qvarc.1 has no entry for the command '$name' (doc/qvarc.1, COMMANDS)" >&2
    echo fail >>"$TMP/man_failures"
  elif [ -n "$alias" ] && ! echo "$tag" | grep -q "\", \" $alias\( \|$\)"; then
    echo "install_check: qvarc.1 does not give the alias '$alias' of '$name'" >&2
    echo fail >>"$TMP/man_failures"
  fi
done
[ ! -f "$TMP/man_failures" ] || status=1

# ---- A C program through pkg-config -------------------------------------------------------------
CONSUMER=$ROOT/examples/install_consumer
mkdir -p "$TMP/pc" "$TMP/run"
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
if ! command -v pkg-config >/dev/null 2>&1; then
  fail "pkg-config is not installed (.ci/setup installs it)"
else
  cflags=$(pkg-config --cflags qvarc32)
  libs=$(pkg-config --libs qvarc32)
  # The static library by its file name, then what Libs.private adds (the C++ run-time).
  static_libs=$(pkg-config --static --libs qvarc32 | sed 's/-lqvarc32\b/-l:libqvarc32.a/')
  # shellcheck disable=SC2086
  "$CC" -std=c99 -Wall -Wextra -Werror -o "$TMP/pc/consumer_shared" "$CONSUMER/consumer.c" \
    $cflags $libs -Wl,-rpath,"$LIBDIR" || fail "pkg-config: shared link failed"
  # shellcheck disable=SC2086
  "$CC" -std=c99 -Wall -Wextra -Werror -o "$TMP/pc/consumer_static" "$CONSUMER/consumer.c" \
    $cflags $static_libs || fail "pkg-config: static link failed"
fi

# ---- A C program through find_package(QvArc32) -----------------------------------------------------
if cmake -S "$CONSUMER" -B "$TMP/cm" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_COMPILER="$CC" \
     -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$TMP/cm.log" 2>&1 &&
   cmake --build "$TMP/cm" >>"$TMP/cm.log" 2>&1; then
  :
else
  tail -30 "$TMP/cm.log"
  fail "find_package(QvArc32): the consumer did not build"
fi

# Run each program; the shared ones must load the installed libqvarc32.so.<major>, the static
# ones must not need it at all.
for program in pc/consumer_shared pc/consumer_static cm/consumer_shared cm/consumer_static; do
  [ -x "$TMP/$program" ] || continue
  needed=$(readelf -d "$TMP/$program" | sed -n 's/.*(NEEDED).*\[\(libqvarc32[^]]*\)\]/\1/p')
  case "$program" in
    *_shared) [ "$needed" = "libqvarc32.so.$major" ] ||
                fail "$program needs '${needed:-nothing of qvarc32}', not libqvarc32.so.$major" ;;
    *_static) [ -z "$needed" ] || fail "$program was linked statically but needs $needed" ;;
  esac
  if out=$(env -u LD_LIBRARY_PATH "$TMP/$program" "$TMP/run" 2>&1); then
    echo "install_check: $program: $out"
  else
    echo "$out" >&2
    fail "$program failed"
  fi
done

# ---- The README's example ------------------------------------------------------------------------
EXAMPLE=$ROOT/examples/list_and_test
mkdir -p "$TMP/ex/files"
printf 'one\n' >"$TMP/ex/files/one.txt"
printf 'two\n' >"$TMP/ex/files/two.txt"
env -u LD_LIBRARY_PATH "$PREFIX/bin/qvarc" add -q -C "$TMP/ex/files" "$TMP/ex/example.zip" '*' >/dev/null 2>&1 ||
  fail "installed qvarc could not make the example's archive"
if command -v pkg-config >/dev/null 2>&1; then
  # shellcheck disable=SC2086
  "$CC" -std=c99 -Wall -Wextra -Werror -o "$TMP/ex/list_and_test" "$EXAMPLE/list_and_test.c" \
    $(pkg-config --cflags qvarc32) $(pkg-config --libs qvarc32) -Wl,-rpath,"$LIBDIR" ||
    fail "examples/list_and_test: pkg-config build failed"
fi
if cmake -S "$EXAMPLE" -B "$TMP/ex/cm" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_COMPILER="$CC" \
     -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$TMP/ex.log" 2>&1 &&
   cmake --build "$TMP/ex/cm" >>"$TMP/ex.log" 2>&1; then
  :
else
  tail -30 "$TMP/ex.log"
  fail "examples/list_and_test: find_package build failed"
fi
for program in ex/list_and_test ex/cm/list_and_test; do
  [ -x "$TMP/$program" ] || continue
  if out=$(env -u LD_LIBRARY_PATH "$TMP/$program" "$TMP/ex/example.zip" 2>&1) &&
     echo "$out" | grep -qi "one.txt" && echo "$out" | grep -q "all members OK"; then
    echo "install_check: $program: $(echo "$out" | tail -1)"
  else
    echo "$out" >&2
    fail "$program did not list and test the example archive"
  fi
done

[ $status -eq 0 ] && echo "install_check: layout, exports, tool, manual page, pkg-config and CMake package good"
exit $status
