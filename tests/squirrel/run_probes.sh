#!/usr/bin/env bash
# Runs every probe script through the interpreter and compares its output with what the reference
# release printed: the sources, the reference compiled closures (plain and debug), and closures our own
# compiler writes (plain and debug), which must behave like the reference compiled ones.
# usage: run_probes.sh SQ_BINARY SHARED_DIR [with-stdlib]
set -u
SQ=$1
SHARED=${ORV_SHARED_DIR:-$2}
WITH_STDLIB=${3:-}
# probes that call the io, blob, math, string or system libraries
NEEDS_STDLIB=" 06-stringlib 07-regexp 19-exceptions 24-blob 25-math 26-io 27-bytecode-roundtrip
  72-compile-error-positions "
# probes of probes-more/ (reference closures in probes-more/cnut/) that pass in every form
MORE_PROBES="45-statics-attributes 72-compile-error-positions 73-statement-separators"

# A checkout without the reference folder beside it has nothing to compare with: the suite reports
# itself skipped (CTest's skip code, 77) rather than failed.
if [ ! -d "$SHARED/squirrel/probes" ] || [ ! -d "$SHARED/squirrel/cnut" ]; then
  echo "skipped: no reference probes under $SHARED/squirrel; the suite needs the reference folder beside the checkout or ORV_SHARED_DIR"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$SHARED/squirrel/probes" "$work/probes"
cp -r "$SHARED/squirrel/cnut" "$work/cnut"
for name in $MORE_PROBES; do
  more="$SHARED/squirrel/probes-more"
  cp "$more/$name.nut" "$more/$name.expected" "$work/probes/"
  cp "$more/cnut/$name".* "$work/cnut/"
done
chmod -R u+w "$work"
mkdir -p "$work/ours"
# runtime probes of the second set that now pass from source and from both compiled forms
MORE_RUNTIME="46-instance-member-errors 53-thread-values 54-weakref-null 57-array-funcs 61-format-conversions 62-format-errors 64-blob-types
  77-uncaught-report"
NEEDS_STDLIB+="54-weakref-null 61-format-conversions 62-format-errors 64-blob-types "
for name in $MORE_RUNTIME; do
  cp "$SHARED/squirrel/probes-more/$name".* "$work/probes/"
  cp "$SHARED/squirrel/probes-more/cnut/$name".* "$work/cnut/"
done
chmod -R u+w "$work"
passed=0 failed=0 skipped=0

check() {  # name, output file, expected file
  if cmp -s "$2" "$3"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $1"
    diff "$2" "$3" | head -20
  fi
}

for src in "$work"/probes/*.nut; do
  name=$(basename "$src" .nut)
  if [[ "$NEEDS_STDLIB" == *" $name "* && -z "$WITH_STDLIB" ]]; then
    skipped=$((skipped + 1))
    continue
  fi
  # each run starts from a fresh copy of the folder, since some probes write files
  for kind in source cnut debug ours ours-debug; do
    run="$work/run-$name-$kind"
    case $kind in
      source) cp -r "$work/probes" "$run"; file="$name.nut"; expected="$work/probes/$name.expected" ;;
      cnut) cp -r "$work/cnut" "$run"; file="$name.cnut"; expected="$work/cnut/$name.expected" ;;
      debug) cp -r "$work/cnut" "$run"; file="$name.debug.cnut"; expected="$work/cnut/$name.debug.expected" ;;
      ours|ours-debug)
        cp -r "$work/probes" "$run"
        flag=""; [ $kind = ours-debug ] && flag="-d"
        (cd "$run" && "$SQ" $flag -c -o "$name.cnut" "$name.nut" > /dev/null)
        file="$name.cnut"
        if [ $kind = ours ]; then expected="$work/cnut/$name.expected"; else expected="$work/cnut/$name.debug.expected"; fi ;;
    esac
    (cd "$run" && timeout 20 "$SQ" "$file" > "$work/out.txt" 2>&1)
    check "$name ($kind)" "$work/out.txt" "$expected"
    rm -rf "$run"
  done
done
echo "$passed passed, $failed failed ($skipped probes need the standard libraries)"
[ "$failed" -eq 0 ]
