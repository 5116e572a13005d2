#!/usr/bin/env bash
# Every library source states the floating-point contract before anything
# else: its first #include is common/fp_contract.h (whose pragmas then cover
# every function the file defines or includes).
set -euo pipefail
src=$1
status=0
while IFS= read -r -d '' f; do
  first=$(grep -m1 -E '^[[:space:]]*#[[:space:]]*include' "$f" || true)
  if [ "$first" != '#include "common/fp_contract.h"' ]; then
    echo "${f#"$src"/}: first include is '${first:-none}', not \"common/fp_contract.h\""
    status=1
  fi
done < <(find "$src" -name '*.cpp' -print0)
[ $status -eq 0 ] && echo "every source in $src states the floating-point contract first"
exit $status
