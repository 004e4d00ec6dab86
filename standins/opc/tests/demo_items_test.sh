#!/bin/sh
# Registers the demo item file in a private registry, reads and writes items with exprcalc, and
# checks what a user would see: values, the written value in the item file, a failure's text.
# Usage: demo_items_test.sh OPCSIM EXPRCALC DEMO-ITEMS
set -eu
opcsim=$1 exprcalc=$2 demo=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export QUILLANE_REGISTRY="$dir/registry.cfg"
cp "$demo" "$dir/items.cfg"
"$opcsim" register "$dir/items.cfg" >/dev/null

expect() {
  if [ "$1" != "$2" ]; then
    echo "expected [$2], got [$1]" >&2
    exit 1
  fi
}
expect "$("$exprcalc" "OPC('Quillane.Demo','Plant.Boiler.Temperature')")" "21.5"
expect "$("$exprcalc" "OPC('Quillane.Legacy','Hall.Door')")" "0"
"$exprcalc" "OPC('Quillane.Demo','Plant.Pump.Speed') := 1500" >/dev/null
grep -q '^Plant.Pump.Speed=I4,1500' "$dir/items.cfg" || { echo "the write did not reach the item file" >&2; exit 1; }
expect "$("$exprcalc" "OPC('Quillane.Demo','Plant.Pump.Speed')")" "1500"
# A failure leaves the expression's value empty; exprcalc prints its message and fails.
status=0
out=$("$exprcalc" -t "[{{OPC('Quillane.Demo','Plant.Sensor.Broken')}}]" 2>"$dir/err") || status=$?
expect "$out/$status" "[]/1"
expect "$(cat "$dir/err")" "Der Wert OPC('Quillane.Demo','Plant.Sensor.Broken') konnte nicht gelesen werden, Unspecified error"
"$opcsim" unregister "$dir/items.cfg"
expect "$("$exprcalc" "OPC('Quillane.Demo','Plant.Boiler.Temperature')" 2>&1)" \
  "Der Wert OPC('Quillane.Demo','Plant.Boiler.Temperature') konnte nicht gelesen werden, Could not load OPC.Automation"
echo ok
