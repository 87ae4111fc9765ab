#!/bin/sh
# A map run as four shards by GNU parallel on this machine, as it would be on
# many hosts with --sshlogin, then merged: the same TSV as the map run whole.
#   parallel_shards_test.sh ONDREL_MAP
# Exits 77 (skipped) when GNU parallel is not installed.
set -eu
map=$1
command -v parallel >/dev/null 2>&1 || { echo "GNU parallel is not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-shards.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
cd "$dir"
grid="--current 0:60:15 --strength 0:60:20"

# shellcheck disable=SC2086
"$map" $grid --no-heat-map -o whole.tsv
# shellcheck disable=SC2086
parallel --will-cite -j 4 --halt now,fail=1 "$map" $grid --shard {}/4 ::: 1 2 3 4
ls map-1-of-4.tsv map-2-of-4.tsv map-3-of-4.tsv map-4-of-4.tsv >/dev/null
# shellcheck disable=SC2086
"$map" $grid --merge -o merged.tsv map-*-of-4.tsv
cmp whole.tsv merged.tsv
[ -s merged.png ] || { echo "FAIL: the merge drew no heat map"; exit 1; }
rows=$(($(wc -l <merged.tsv) - 1))
[ "$rows" = 20 ] || { echo "FAIL: $rows points, not 20"; exit 1; }
echo "four shards run by GNU parallel merge into the whole map"
