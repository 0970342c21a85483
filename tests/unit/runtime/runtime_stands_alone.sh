#!/usr/bin/env bash
# The outside services (lib/runtime) must know nothing of the layers above
# them: no symbol that a runtime object needs may be one that only a core,
# client-call or other library object defines.
# Usage: runtime_stands_alone.sh "OBJECT;OBJECT;..." (the library's objects)
set -euo pipefail
IFS=';' read -r -a objects <<< "$1"
runtime=()
above=()
for o in "${objects[@]}"; do
  rel="${o##*tevra_objects.dir/}"
  rel="${rel#./}"
  case "$rel" in
    runtime/*) runtime+=("$o") ;;
    *) above+=("$o") ;;
  esac
done
if [ ${#runtime[@]} -eq 0 ] || [ ${#above[@]} -eq 0 ]; then
  echo "no runtime objects among the library's objects" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm --undefined-only --format=just-symbols "${runtime[@]}" 2>/dev/null | grep -v ':$' | sort -u > "$tmp/needed"
nm --defined-only --extern-only --format=just-symbols "${runtime[@]}" 2>/dev/null | grep -v ':$' | sort -u > "$tmp/own"
nm --defined-only --extern-only --format=just-symbols "${above[@]}" 2>/dev/null | grep -v ':$' | sort -u > "$tmp/above"
comm -23 "$tmp/needed" "$tmp/own" | comm -12 - "$tmp/above" > "$tmp/upward"
if [ -s "$tmp/upward" ]; then
  echo "lib/runtime uses symbols of the layers above it:" >&2
  c++filt < "$tmp/upward" >&2
  exit 1
fi
echo "lib/runtime needs nothing of the layers above it (${#runtime[@]} objects)"
