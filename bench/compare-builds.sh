#!/usr/bin/env bash
# One build's product against another's on the realistic folder: filelist -l
# (and its ratio to ls -lU), filelist --json (and its ratio to filelist -l),
# the constructor in one process against the bare loop, and the constructor
# with a script's loop (Name, ModificationDate, Item of every entry) and with
# all 30 answers against the bare loop, of both builds in the same
# alternated rounds; prints each row's new / base. Where the two builds'
# code is the same, the ratios' distance from 1.00 is the noise.
#
# The instruments (make_folder, constructor_timing and its host) are this
# tree's build, TOOLS_BIN; each build gives its filelist, FileListKWT.so and
# libplatform.so (constructor_timing --plugin, with LD_LIBRARY_PATH=BIN).
# The loops' answers go through the host, so each build's own
# constructor_timing times them: it must know --answers (a build of a tree
# whose bench/ has it).
# About 6 minutes at 100,000 names.
#
#   bench/compare-builds.sh BASE_BIN NEW_BIN
#   REALISTIC_ENTRIES=N      names (default 100000)
#   RUNS=N                   alternated rounds (default 7)
#   CTOR_RUNS=N              constructor rounds in each constructor_timing (default 5)
#   TOOLS_BIN=DIR            the instruments (default build/default/bin)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 2 ]; then
  echo "usage: bench/compare-builds.sh BASE_BIN NEW_BIN" >&2
  exit 2
fi
base=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
tools=$(cd "${TOOLS_BIN:-$here/../build/default/bin}" && pwd)
entries=${REALISTIC_ENTRIES:-100000}
for f in "$base/filelist" "$base/FileListKWT.so" "$base/libplatform.so" "$base/constructor_timing" \
         "$new/filelist" "$new/FileListKWT.so" "$new/libplatform.so" "$new/constructor_timing" \
         "$tools/make_folder" "$tools/constructor_timing"; do
  [ -e "$f" ] || { echo "compare-builds.sh: $f is not built" >&2; exit 1; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/compare-XXXXXX")
trap 'rm -rf "$root"' EXIT
folder=$root/realistic-$entries
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores"
echo "shape: $("$tools/make_folder" "$folder" "$entries" realistic)"
sleep 3  # unchanged for a while before it is listed
python3 "$here/rounds.py" compare "$base" "$new" "$folder" "$tools" "${RUNS:-7}" "${CTOR_RUNS:-5}"
