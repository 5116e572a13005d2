#!/usr/bin/env bash
# Compares the library's dynamic symbol table with the names the public
# header declares.  Every exported name must be declared; every declared name
# must be exported unless it is listed in the pending file (names whose
# definitions have not landed yet), and a pending name must not be exported.
set -euo pipefail
lib=$1 declared=$2 pending=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$tmp/exported"
sort -u "$declared" | sed '/^$/d' > "$tmp/declared"
grep -v -E '^[[:space:]]*(#|$)' "$pending" | sort -u > "$tmp/pending" || true
status=0
extra=$(comm -23 "$tmp/exported" "$tmp/declared")
if [ -n "$extra" ]; then echo "exported but not declared in the header:"; echo "$extra"; status=1; fi
missing=$(comm -23 "$tmp/declared" "$tmp/exported" | comm -23 - "$tmp/pending")
if [ -n "$missing" ]; then echo "declared but neither exported nor listed as pending:"; echo "$missing"; status=1; fi
landed=$(comm -12 "$tmp/pending" "$tmp/exported")
if [ -n "$landed" ]; then echo "listed as pending but now exported (remove them from pending_symbols.txt):"; echo "$landed"; status=1; fi
unknown=$(comm -23 "$tmp/pending" "$tmp/declared")
if [ -n "$unknown" ]; then echo "listed as pending but not declared:"; echo "$unknown"; status=1; fi
[ $status -eq 0 ] && echo "exports match the header: $(wc -l < "$tmp/exported") names, $(wc -l < "$tmp/pending") pending"
exit $status
