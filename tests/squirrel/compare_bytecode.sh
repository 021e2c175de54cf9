#!/usr/bin/env bash
# Compiles every probe script with and without debug info and compares the bytes with the closure the
# reference compiler wrote for it. A probe listed in KNOWN_DIFFERENT may still differ (it is reported);
# any other difference fails, and so does a listed probe that now matches, so the list only shrinks.
# It also checks that `sq -l` lists every reference closure and refuses cut-short streams cleanly.
# usage: compare_bytecode.sh SQ_BINARY SHARED_DIR [-v]   (-v prints a listing diff for each difference)
set -u
SQ=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SHARED=${ORV_SHARED_DIR:-$2}
VERBOSE=${3:-}
# "name" or "name.debug" for a form that does not match the reference bytes yet
KNOWN_DIFFERENT=" "

# Without the reference folder beside the checkout there is nothing to compare with: skipped (77).
if [ ! -d "$SHARED/squirrel/probes" ] || [ ! -d "$SHARED/squirrel/cnut" ]; then
  echo "skipped: no reference closures under $SHARED/squirrel; the comparison needs the reference folder beside the checkout or ORV_SHARED_DIR"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
matched=0 differ=0 failed=0
for dir in probes probes-more; do
  src_dir="$SHARED/squirrel/$dir"
  ref_dir="$src_dir/../cnut"
  [ $dir = probes-more ] && ref_dir="$src_dir/cnut"
  [ -d "$src_dir" ] || continue
  for src in "$src_dir"/*.nut; do
    name=$(basename "$src" .nut)
    for form in plain debug; do
      flag="" ref="$ref_dir/$name.cnut" id="$name"
      if [ $form = debug ]; then flag="-d"; ref="$ref_dir/$name.debug.cnut"; id="$name.debug"; fi
      [ -f "$ref" ] || continue
      rm -rf "$work/run" && mkdir "$work/run" && cp "$src" "$work/run/"
      # compiled from inside the folder with the bare name: the source name is part of the bytes
      (cd "$work/run" && "$SQ" $flag -c -o out.cnut "$name.nut" > "$work/compile.txt" 2>&1)
      if cmp -s "$work/run/out.cnut" "$ref"; then
        if [[ "$KNOWN_DIFFERENT" == *" $id "* ]]; then
          echo "NOW MATCHES $id (take it off KNOWN_DIFFERENT)"
          failed=$((failed + 1))
        fi
        matched=$((matched + 1))
        continue
      fi
      differ=$((differ + 1))
      if [[ "$KNOWN_DIFFERENT" == *" $id "* ]]; then
        echo "differs (known) $id"
      else
        echo "DIFFERS $id"
        failed=$((failed + 1))
      fi
      if [ -n "$VERBOSE" ]; then
        "$SQ" -l "$ref" > "$work/ref.txt" 2>&1
        "$SQ" -l "$work/run/out.cnut" > "$work/ours.txt" 2>&1 || cat "$work/compile.txt" >> "$work/ours.txt"
        diff "$work/ref.txt" "$work/ours.txt" | head -${DIFF_LINES:-15}
      fi
    done
  done
done
# a two-line script whose closure is known field by field: the listing names each field rightly
mkdir -p "$work/tiny"
printf 'function add(a, b = 2) { return a + b + 0.5; }\nprint(add(1) + "\\n");\n' > "$work/tiny/tiny.nut"
(cd "$work/tiny" && "$SQ" -c -o tiny.cnut tiny.nut && "$SQ" -l tiny.cnut > listing.txt)
for line in '  local "this" r0 0..11' '  line 2 at 4' '  [   3] NEWSLOT         1           0   1   2' \
            '  stacksize 6 generator 0 varargs 0' '  local "b" r2 0..4' '  default 0 from r2' \
            '  [   1] LOADFLOAT       4  1056964608   0   0  ; 0.5' '  stacksize 5 generator 0 varargs 0'; do
  if ! grep -qxF "$line" "$work/tiny/listing.txt"; then
    echo "LISTING OF THE TWO-LINE SCRIPT LACKS: $line"
    failed=$((failed + 1))
  fi
done
[ "$(stat -c %s "$work/tiny/tiny.cnut")" = 570 ] || { echo "TWO-LINE SCRIPT: not 570 bytes"; failed=$((failed + 1)); }
# the lister reads every reference closure, and refuses each cut-short form of one without crashing
for ref in "$SHARED"/squirrel/cnut/*.cnut "$SHARED"/squirrel/probes-more/cnut/*.cnut; do
  if ! "$SQ" -l "$ref" > /dev/null; then
    echo "LISTING FAILED $(basename "$ref")"
    failed=$((failed + 1))
  fi
done
sample="$SHARED/squirrel/cnut/11-functions.debug.cnut"
size=$(stat -c %s "$sample")
for ((cut = 0; cut < size; cut += 23)); do
  head -c $cut "$sample" > "$work/cut.cnut"
  "$SQ" -l "$work/cut.cnut" > "$work/cut.txt" 2>&1
  rc=$?
  if [ $rc -ne 1 ] || ! grep -q '^Error \[' "$work/cut.txt"; then
    echo "LISTING OF A STREAM CUT AT $cut BYTES: exit $rc"
    failed=$((failed + 1))
    break
  fi
done
echo "$matched match, $differ differ, $failed unexpected"
[ "$failed" -eq 0 ]
