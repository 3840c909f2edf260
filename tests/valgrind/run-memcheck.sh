#!/usr/bin/env bash
# run-memcheck.sh SUITE [ARGS]: the suite under valgrind memcheck; fails on
# any memory error or definite leak, skips (77) where valgrind is missing.
set -euo pipefail
if ! command -v valgrind >/dev/null; then
  echo "skipped: valgrind is not installed (scripts/setup installs it)"
  exit 77
fi
# Tests that valgrind cannot run under (address-space limits) skip on this.
export FILELIST_UNDER_VALGRIND=1
exec valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --track-origins=no --quiet "$@"
