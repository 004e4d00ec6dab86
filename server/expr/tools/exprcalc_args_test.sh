#!/bin/sh
# exprcalc's command line: texts that start with "-", the "--" separator, and the HTML check.
# Usage: exprcalc_args_test.sh PATH-TO-EXPRCALC
calc=$1
failed=0

# expect STATUS OUTPUT ARGS...: runs exprcalc with ARGS and compares status and standard output.
expect() {
  want_status=$1 want_out=$2
  shift 2
  out=$("$calc" "$@" 2>/dev/null)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "exprcalc $*: status $status, output '$out'; wanted $want_status, '$want_out'"
    failed=1
  fi
}

expect 0 "-1" "-(1)"
expect 0 "-5" -5
expect 0 "-0.5" -.5
expect 0 "-3" -v x=3 -- -x
expect 0 "-t" -- "'-t'"
expect 0 "1" -t --html "{{1 &gt;= 0}}"
expect 0 "a&lt;b" -t --html "{{CONCAT('a', '&lt;', 'b')}}"
expect 0 "1" -t --html "{{LEN('&amp;lt;')}}"
expect 1 "" -t --html "{{1 &gt;= }}"
expect 2 "" -x
expect 2 "" --
expect 2 "" -- 1 2
expect 2 "" 1 2
exit $failed
