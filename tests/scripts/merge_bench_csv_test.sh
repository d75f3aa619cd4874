#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/lib/merge-bench-csv: a partial bench run (the running showcase
# alone, its rows unquoted and without a header) must update its own rows
# of the table and leave everything else as it was.
set -euo pipefail
merge=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
header='section,case,contender,median_ms,min_ms,mpix_per_s,ratio_best_peer,ratio_limit,cold_ms,note'
failures=0
expect_table() {  # NAME, then the expected lines
  local name=$1
  shift
  local want
  want=$(printf '%s\n' "$@")
  if [ "$(cat "$dir/table.csv")" != "$want" ]; then
    echo "FAIL $name: have"
    cat "$dir/table.csv"
    echo "want"
    echo "$want"
    failures=$((failures + 1))
  fi
}

# A full table, then a partial run that measured one of its rows again and
# one new row.
printf '%s\n' "$header" \
  '"decode","rgb565","decode_bitmap",12.0,11.0,690.0,1.2,0.88,30.0,"x"' \
  'showcase,xvfb_1080p_start_up,showcase,150.0,,,,,,"old"' \
  '"blit","alpha_1080p","ours",3.0,2.9,,,,,""' >"$dir/table.csv"
printf '%s\n' 'showcase,xvfb_1080p_start_up,showcase,60.0,,,,,,"new"' \
  'showcase,xvfb_1920x1080_10s,showcase,10000.0,,,,,,"cpu"' >"$dir/run.csv"
"$merge" "$dir/run.csv" "$dir/table.csv"
expect_table "partial run into a full table" "$header" \
  '"decode","rgb565","decode_bitmap",12.0,11.0,690.0,1.2,0.88,30.0,"x"' \
  'showcase,xvfb_1080p_start_up,showcase,60.0,,,,,,"new"' \
  '"blit","alpha_1080p","ours",3.0,2.9,,,,,""' \
  'showcase,xvfb_1920x1080_10s,showcase,10000.0,,,,,,"cpu"'

# Quoted and unquoted names are the same row; a run with its own header
# adds no second one.
printf '%s\n' "$header" '"showcase","xvfb_1080p_start_up","showcase",55.0,,,,,,"quoted"' >"$dir/run.csv"
"$merge" "$dir/run.csv" "$dir/table.csv"
expect_table "quoted names, header in the run" "$header" \
  '"decode","rgb565","decode_bitmap",12.0,11.0,690.0,1.2,0.88,30.0,"x"' \
  '"showcase","xvfb_1080p_start_up","showcase",55.0,,,,,,"quoted"' \
  '"blit","alpha_1080p","ours",3.0,2.9,,,,,""' \
  'showcase,xvfb_1920x1080_10s,showcase,10000.0,,,,,,"cpu"'

# No table yet: the header comes first.
rm "$dir/table.csv"
printf '%s\n' 'showcase,xvfb_1080p_start_up,showcase,60.0,,,,,,"new"' >"$dir/run.csv"
"$merge" "$dir/run.csv" "$dir/table.csv"
expect_table "no table yet" "$header" 'showcase,xvfb_1080p_start_up,showcase,60.0,,,,,,"new"'

[ "$failures" -eq 0 ] && echo "all merge cases passed"
exit "$failures"
