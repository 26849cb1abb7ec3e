#!/usr/bin/env bash
# The port of a whole game, side by side, round after round (each after a sync):
#   port     Velmora --port of the game the model maker makes (300 models of the
#            game's sizes in pak0 to pak9, half the entries compressed, a WAL skin each)
#   copy     the same output bytes copied into a tree of the same shape with the same
#            durability (bench/tree_copy.c: new file, fsync, rename; each folder flushed once)
#   single   Velmora --extract of each archive, then one single-file process per model
# Prints the medians, the medians of the ratios taken round by round against the targets
# (port at most 1.5 x copy, at least 5 x faster than single), and the port's peak resident
# memory against 64 MiB plus the entry bound (32 MiB) per thread.
#
#   bash bench/port_game.sh [build-dir] [rounds, default 5]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
velmora="$build/Velmora"
work="$build/bench-port"
rm -rf "$work" && mkdir -p "$work/game/data"
trap 'rm -rf "$work"' EXIT
"$build/bench/velmora_port_game_maker" "$work/game/data"
threads=$(nproc)
now() { date +%s.%N; }

: > "$work/times"
for round in $(seq "$rounds"); do
  rm -rf "$work/out" "$work/copy" "$work/extract"
  sync
  start=$(now)
  if ! /usr/bin/time -f %M -o "$work/rss" "$velmora" --port "$work/game" -o "$work/out" > "$work/port.out" 2> "$work/port.err"; then
    cat "$work/port.err" >&2
    exit 1
  fi
  port=$(echo "$(now) - $start" | bc)
  sync
  start=$(now)
  "$build/bench/velmora_tree_copy" "$work/out" "$work/copy"
  copy=$(echo "$(now) - $start" | bc)
  sync
  start=$(now)
  for archive in "$work"/game/data/pak*.pak; do "$velmora" --extract "$archive" -o "$work/extract" > /dev/null; done
  find "$work/extract" -name '*.dkm' -print0 | while IFS= read -r -d '' model; do "$velmora" "$model" > /dev/null 2>&1 < /dev/null; done
  single=$(echo "$(now) - $start" | bc)
  echo "$port $copy $single $(cat "$work/rss")" >> "$work/times"
done

echo "The port of a game of 300 models and 300 WAL skins in 10 archives ($(du -sh "$work/game/data" | cut -f1)), $rounds rounds, -j $threads:"
tail -n 1 "$work/port.out"
sort -n -k1 "$work/times" > /dev/null
awk -v threads="$threads" '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { n++; p[n] = $1; c[n] = $2; s[n] = $3; rc[n] = $1 / $2; rs[n] = $3 / $1; m[n] = $4 }
  END {
    printf "  %-28s %8.3f s\n", "port (Velmora --port)", median(p, n)
    printf "  %-28s %8.3f s\n", "copy (same bytes, same tree)", median(c, n)
    printf "  %-28s %8.3f s\n", "single (--extract, 300 runs)", median(s, n)
    printf "  port / copy     %6.2f   (target: at most 1.5)\n", median(rc, n)
    printf "  single / port   %6.2f   (target: at least 5)\n", median(rs, n)
    bound = 64 + 32 * threads
    printf "  peak memory     %6.1f MiB (bound: 64 MiB + 32 MiB x %d threads = %d MiB)\n", median(m, n) / 1024, threads, bound
  }' "$work/times"
