#!/usr/bin/env bash
# wine-prefix.sh EXE MARK: makes the Wine prefix that every Windows test shares ($WINEPREFIX),
# once, before the tests start Wine side by side, and checks that EXE starts in it.
#
# Wine's first start in a new prefix has failed on a CI machine before any of EXE's code ran
# ("could not load kernel32.dll"): so a failed start is tried again in a new prefix (where
# this script began the prefix), with Wine's own error lines shown. When Wine's own programs
# cannot start either, the machine cannot run Wine at all: MARK is written, which the Windows
# suites read to say they are skipped, and nothing fails. When they can and EXE alone cannot,
# that is EXE's fault.
set -uo pipefail
exe=$1
mark=$2
rm -f "$mark"
: "${WINEPREFIX:?the prefix to make}"

# Only a prefix that this script began is ever removed: one that was there before (a user's
# own, given by hand) is tried as it is.
began_here=false
[ -e "$WINEPREFIX" ] || began_here=true
fresh_prefix() {
  wineserver -k > /dev/null 2>&1
  wineserver -w > /dev/null 2>&1
  if $began_here; then rm -rf "$WINEPREFIX"; fi
}

for attempt in 1 2 3; do
  # wineboot makes the prefix whole, and the server saves it, before EXE runs
  if wine wineboot --init < /dev/null > /dev/null && wineserver -w && wine "$exe" < /dev/null > /dev/null; then
    wineserver -w
    exit 0
  fi
  echo "wine-prefix: Wine's start in $WINEPREFIX failed (attempt $attempt of 3)" >&2
  fresh_prefix
  export WINEDEBUG=err+all,fixme-all
done

if wine cmd.exe /c exit 0 < /dev/null > /dev/null; then
  echo "wine-prefix: Wine's own programs start here, and $exe does not" >&2
  exit 1
fi
fresh_prefix
echo "Wine cannot start on this machine, not even its own programs: the Windows suites are skipped" | tee "$mark" >&2
exit 0
