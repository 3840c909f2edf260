#!/bin/sh
# Fails when one of the given binaries asks the loader for libstdc++.so or
# libgcc_s.so: filelist's start-up counts on the C++ runtime linked in.
status=0
for binary in "$@"; do
  needed=$(readelf -d "$binary") || { echo "$binary: readelf failed"; exit 1; }
  shared=$(printf '%s\n' "$needed" | grep NEEDED | grep -E 'libstdc\+\+|libgcc_s')
  if [ -n "$shared" ]; then
    echo "$binary needs the shared C++ runtime:"
    printf '%s\n' "$shared"
    status=1
  fi
done
exit $status
