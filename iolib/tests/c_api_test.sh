#!/bin/sh
# Pendra32 as an outside C programmer meets it: its public headers compile as C11 with every
# warning an error, a C program links against libpendra32.so and runs, a driver written in C is
# loaded, and the library and the simulated driver export exactly their own functions.
#   c_api_test.sh <libpendra32.so> <SIMIO.IOS> <include folder> <folder of the C sources>
set -eu
library=$1 simio=$2 include=$3 sources=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
CC=${CC:-gcc}
cflags="-std=c11 -Wall -Wextra -Werror -pedantic -I$include"
# A library built with the sanitizers needs their runtime first in the program.
if ldd "$library" | grep -q libasan; then cflags="$cflags -fsanitize=address,undefined"; fi

$CC $cflags -o "$work/program" "$sources/program.c" -L"$(dirname "$library")" -lpendra32 \
  -Wl,-rpath,"$(dirname "$library")"
PENDRA32_DIR="$work" "$work/program"

mkdir "$work/bin"
$CC $cflags -shared -fPIC -fvisibility=hidden -o "$work/bin/CDRV.IOS" "$sources/driver.c"
$CC $cflags -o "$work/uses_driver" "$sources/uses_driver.c" -L"$(dirname "$library")" -lpendra32 \
  -Wl,-rpath,"$(dirname "$library")"
printf '[Pendra]\nService1=CDRV\n' > "$work/bin/MIRK.CFG"
test "$(PENDRA32_DIR="$work/bin" "$work/uses_driver")" = "C driver"

exports() { nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' '; }
expected_pendra="ImpulseTimerProc PendraClose PendraConfig PendraGetFirstService PendraGetInput \
PendraGetInputDelayTime PendraGetInputMonoTime PendraGetNextService PendraGetOutput PendraInstall \
PendraIsInputAvailable PendraIsOutputAvailable PendraOpen PendraServiceClose PendraServiceConfig \
PendraServiceGetInfo PendraServiceGetName PendraServiceGetNumberInputs PendraServiceGetNumberOutputs \
PendraServiceInstalled PendraServiceOpen PendraServiceState PendraSetInputDelayTime \
PendraSetInputMonoTime PendraSetOutput PendraSetOutputImpulse PendraState PendraUninstall "
expected_driver="IoServiceClose IoServiceConfig IoServiceGetInfo IoServiceGetInput IoServiceGetName \
IoServiceGetNumberInputs IoServiceGetNumberOutputs IoServiceGetOutput IoServiceOpen IoServiceSetOutput \
IoServiceState "
status=0
if ldd "$library" | grep -qi qt; then
  echo "libpendra32.so depends on Qt:"; ldd "$library"; status=1
fi
if [ "$(exports "$library")" != "$expected_pendra" ]; then
  echo "libpendra32.so exports: $(exports "$library")"; status=1
fi
if [ "$(exports "$simio")" != "$expected_driver" ]; then
  echo "SIMIO.IOS exports: $(exports "$simio")"; status=1
fi
exit $status
