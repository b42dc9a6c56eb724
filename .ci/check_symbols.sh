#!/bin/sh
# Checks the dynamic symbol table of libqvarc32.so against include/qvarc32.h:
#   - every function the header declares with QV_API is exported, as a function, with the
#     library's version node (QVARC32_<major>);
#   - nothing else is exported: no C++ template instantiations, no weak or unique symbols,
#     no data; the one other defined symbol allowed is the version node itself;
#   - the shared object's name is libqvarc32.so.<major>, the same major as the version node;
#   - the library needs nothing beyond the C and C++ run-time libraries.
#
#   .ci/check_symbols.sh [shared library]      (default: build/libqvarc32.so)
set -eu
cd "$(dirname "$0")/.."
LIB=${1:-build/libqvarc32.so}
HEADER=${HEADER:-include/qvarc32.h}
NM=${NM:-nm}
READELF=${READELF:-readelf}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

[ -f "$LIB" ] || { echo "check_symbols: $LIB not built" >&2; exit 1; }

# Declared exports, read straight from the header: each declaration runs from "QV_API" to the
# ";" that ends it, and the name is the word before its "(".
awk '
  /^QV_API / { decl = ""; collecting = 1 }
  collecting { decl = decl " " $0; if ($0 ~ /;/) { collecting = 0; emit(decl) } }
  function emit(d,   name) {
    sub(/.*QV_CALL[ \t]+/, "", d)
    name = d; sub(/[ \t]*\(.*/, "", name)
    print name
  }' "$HEADER" | sort > "$TMP/declared"
[ -s "$TMP/declared" ] || { echo "check_symbols: no QV_API declarations in $HEADER" >&2; exit 1; }

# The shared object's name and the version node it implies.
soname=$("$READELF" -d "$LIB" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
major=$(echo "$soname" | sed -n 's/^libqvarc32\.so\.\([0-9][0-9]*\)$/\1/p')
status=0
if [ -z "$major" ]; then
  echo "check_symbols: the shared object's name is '${soname:-none}', not libqvarc32.so.<major>" >&2
  status=1
  node=""
else
  node="QVARC32_$major"
fi

# Defined dynamic symbols as "type name version"; nm prints versions as name@@node (binutils
# 2.35 and later) or, with older releases, not at all.
"$NM" -D --defined-only "$LIB" | awk '
  NF >= 2 {
    sym = $NF; type = $(NF - 1); version = "-"
    if (index(sym, "@")) { version = sym; sub(/^[^@]*@+/, "", version); sub(/@.*/, "", sym) }
    print type, sym, version
  }' | sort -k2 > "$TMP/defined"

awk '{ print $2 }' "$TMP/defined" | sort -u > "$TMP/defined_names"
echo "check_symbols: $(wc -l < "$TMP/declared") declared in $HEADER," \
     "$(wc -l < "$TMP/defined") defined dynamic symbols in $LIB ($soname)"

missing=$(comm -23 "$TMP/declared" "$TMP/defined_names")
if [ -n "$missing" ]; then
  echo "check_symbols: declared in the header but not exported:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  status=1
fi

extra=$(comm -13 "$TMP/declared" "$TMP/defined_names" | grep -vx "${node:-QVARC32_}" || true)
if [ -n "$extra" ]; then
  echo "check_symbols: exported but not declared in the header:" >&2
  echo "$extra" | sed 's/^/  /' >&2
  status=1
fi

# Each export is a function of this library (T) under the version node; the node's own
# symbol is absolute (A).
while read -r type sym version; do
  if grep -qx "$sym" "$TMP/declared"; then
    if [ "$type" != T ]; then
      echo "check_symbols: $sym has symbol type $type, not a function (T)" >&2
      status=1
    fi
    if [ -n "$node" ] && [ "$version" != "-" ] && [ "$version" != "$node" ]; then
      echo "check_symbols: $sym carries version $version, not $node" >&2
      status=1
    fi
  elif [ "$sym" = "$node" ] && [ "$type" != A ]; then
    echo "check_symbols: the version node $sym is of type $type, not absolute (A)" >&2
    status=1
  fi
done < "$TMP/defined"
if [ -n "$node" ] && ! grep -q "^A $node " "$TMP/defined"; then
  echo "check_symbols: no version node $node: the library was linked without its version script" >&2
  status=1
fi

# The library depends on nothing but the C and C++ run-time libraries (and the sanitizers'
# run-times in a sanitizer build).
"$READELF" -d "$LIB" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' > "$TMP/needed"
foreign=$(grep -Ev '^(libc|libm|libdl|librt|libpthread|libstdc\+\+|libc\+\+|libc\+\+abi|libgcc_s|libunwind|libasan|libubsan|ld-linux[-a-z0-9_.]*|ld64)\.so' \
          "$TMP/needed" || true)
if [ -n "$foreign" ]; then
  echo "check_symbols: needs libraries beyond the C and C++ run-times:" >&2
  echo "$foreign" | sed 's/^/  /' >&2
  status=1
fi

[ $status -eq 0 ] && echo "check_symbols: every declared function exported under $node; nothing else"
exit $status
