#!/usr/bin/env bash
# End-to-end checks of the pdf417 tool: PNG output, input sources, and clear
# errors with exit status 2 for bad options.
set -u
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

check() {  # check NAME EXPECTED-STATUS MESSAGE-PATTERN -- ARGS...
    local name="$1" want="$2" pattern="$3"
    shift 4
    "$tool" "$@" >"$dir/out" 2>"$dir/err" </dev/null
    local status=$?
    if [ "$status" -ne "$want" ] || ! grep -q -- "$pattern" "$dir/err" "$dir/out"; then
        echo "FAIL: $name (status $status, want $want)"; cat "$dir/err"
        failures=$((failures + 1))
    fi
}

is_png() { head -c 8 "$1" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'; }

check "text argument" 0 "wrote" -- encode -o "$dir/a.png" "Hello PLOVEN-600"
is_png "$dir/a.png" || { echo "FAIL: a.png is no PNG"; failures=$((failures + 1)); }
grep -q '^THello PLOVEN-600$' "$dir/out" || { echo "FAIL: no segment line"; failures=$((failures + 1)); }

printf 'ABC 1234567890123' >"$dir/data.txt"
check "file input" 0 "wrote" -- encode -o "$dir/b.png" --file "$dir/data.txt"
grep -q '^N1234567890123$' "$dir/out" || { echo "FAIL: no numeric segment"; failures=$((failures + 1)); }

printf 'from stdin' | "$tool" encode -o "$dir/c.png" --quiet >"$dir/out" 2>"$dir/err" \
    || { echo "FAIL: standard input"; failures=$((failures + 1)); }
[ -s "$dir/out" ] && { echo "FAIL: --quiet still lists segments"; failures=$((failures + 1)); }

check "every option" 0 "6 rows x 5 columns, level 3" -- encode -o "$dir/d.png" --columns 5 --rows 6 --fixed-size \
    --level 3 --invert --scale 2 --row-height 4 --quiet-zone 4 --aspect 2 "options"
check "raw codewords" 0 "wrote" -- encode -o "$dir/e.png" --raw "902,1,624 434"
check "size of the picture" 0 "86 x 10 pixels" -- encode -o "$dir/f.png" --scale 1 --quiet-zone 0 --row-height 1 \
    --columns 1 --quiet "x"

check "no command" 2 "usage" --
check "unknown command" 2 "unknown command" -- decode
check "no output" 2 "no output file" -- encode "x"
check "bad columns" 2 "columns takes a number from 1 to 30" -- encode -o "$dir/x.png" --columns 31 "x"
check "bad rows" 2 "rows takes a number from 3 to 90" -- encode -o "$dir/x.png" --rows two "x"
check "bad level" 2 "level takes a number from 0 to 8" -- encode -o "$dir/x.png" --level 9 "x"
check "bad scale" 2 "scale takes a number" -- encode -o "$dir/x.png" --scale 0 "x"
check "bad aspect" 2 "aspect takes a ratio" -- encode -o "$dir/x.png" --aspect nan "x"
check "fixed size alone" 2 "needs --columns and --rows" -- encode -o "$dir/x.png" --fixed-size "x"
check "bad raw codeword" 2 "no codeword" -- encode -o "$dir/x.png" --raw "1 929"
check "raw and text" 2 "takes no TEXT" -- encode -o "$dir/x.png" --raw "1" "x"
check "missing value" 2 "needs a value" -- encode -o "$dir/x.png" --columns
check "unknown option" 2 "unknown option --colour" -- encode -o "$dir/x.png" --colour "x"
check "missing file" 1 "cannot open" -- encode -o "$dir/x.png" --file "$dir/none.txt"
check "unwritable output" 1 "cannot create" -- encode -o "$dir/no/such/dir.png" "x"

head -c 5421 /dev/zero | tr '\0' 'A' >"$dir/long.txt"
check "too long" 1 "do not fit" -- encode -o "$dir/x.png" --file "$dir/long.txt"
[ -e "$dir/x.png" ] && { echo "FAIL: a failed encode wrote a file"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
    echo "$failures tool check(s) failed"
    exit 1
fi
echo "all tool checks passed"
