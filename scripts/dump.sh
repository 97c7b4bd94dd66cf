#!/usr/bin/env bash
# Installs what is missing, builds, and dumps one folder (default: the current one),
# then says what the run did and where its dump went.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-$PWD}"
. "$here/scripts/debian-path.sh"
"$here/scripts/install-deps.sh" build
# The tool alone: the tests' packages need not be there.
"$here/scripts/build.sh" tool >/dev/null
home="$here/build/tool"

# This run's log is named by its start second, between these two readings of the
# clock; one from the same second may already hold earlier dumps.
size_of() { stat -c %s -- "$1" 2>/dev/null || echo 0; }
# "<second> <size> <path>" of each log named for a second from $1 to $2, in one
# look at the folder (a stat per name is too slow where hundreds are there).
logs_from() {
  local size log n
  while read -r size log; do
    n="${log##*/Tolvane-}" n="${n%.log}"
    [[ "$n" =~ ^[0-9]+$ ]] && ((n >= $1 && n <= $2)) && printf '%s %s %s\n' "$n" "$size" "$log"
  done < <(find "$home" -maxdepth 1 -name 'Tolvane-*.log' -printf '%s %p\n' 2>/dev/null)
  return 0
}
before="$(date +%s)"
declare -A had=()
# Every one from that second on: on a busy machine the run may start seconds later,
# into a name that was there before it (a FIFO, an older dump) and that it left as it was.
while read -r n size log; do had[$log]="$size"; done < <(logs_from "$before" 4294967295)

status=0
"$home/tolvane" "$folder" || status=$?

after="$(date +%s)"
log="" named="" latest=-1
while read -r n size candidate; do
  ((n > latest)) && latest="$n" named="$candidate"
  [ "$size" != "${had[$candidate]:-}" ] && log="$candidate"
done < <(logs_from "$before" "$after")
# What this run added to its log, and whether that holds any entry's block.
added=0 blocks=""
if [ -n "$log" ]; then
  added=$(($(size_of "$log") - ${had[$log]:-0}))
  # grep's status alone: under pipefail, tail killed by the pipe grep closed at its
  # first match would fail the test on any dump larger than a pipe's buffer.
  grep -qa '^  dwFileAttributes = ' < <(tail -c "$added" -- "$log") && blocks=1
fi

case "$status" in
0) echo "status 0: the dump of $folder is at the end of $log" ;;
1)
  if [ -n "$log" ] && [ -n "$blocks" ]; then
    echo "status 1: the dump of $folder at the end of $log is not whole: an entry's status could not be read, the listing ended on an error, or a write failed"
  elif [ -n "$log" ] && [ -d "$folder" ] && listed="$(ls -A -- "$folder" 2>/dev/null)" && [ -z "$listed" ]; then
    echo "status 1: $folder lists no entry, not even . and .. (the root of an empty NTFS, FAT or exFAT volume), and Windows' own listing fails there too: $log holds its header alone"
  elif [ -n "$log" ]; then
    echo "status 1: $folder could not be listed (missing, not a folder, or no access): $log holds its header alone"
  elif [ -n "$named" ] && { [ -L "$named" ] || [ ! -f "$named" ]; }; then
    echo "status 1: nothing was written: the log's name $named is taken by something that is no regular file (a FIFO, a device, a link)"
  elif [ -n "$named" ]; then
    echo "status 1: nothing reached $named: a write failed (a full disk?)"
  else
    echo "status 1: no log could be made in $home (can it be written to?)"
  fi
  ;;
*) echo "status $status: the run failed${log:+; what it wrote is at the end of $log}" ;;
esac
exit "$status"
