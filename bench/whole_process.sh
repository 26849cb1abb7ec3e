#!/usr/bin/env bash
# Whole-process benchmark. For each model, interleaved in one run, round after round:
#   Velmora      the program as built (dynamic, as the Debian package ships it)
#   static-pie   the same program linked static-pie, as the release archives ship it
#   floor        bench/floor.c: what any program pays to write a file of the input's size
#                with the same durability (one 256 KiB buffer, write-back every 16 MiB,
#                fsync, rename over the target, fsync of the folder)
#   dd           a copy of the input with dd conv=fsync and mv over the target, the earlier
#                reference
# Each run starts after a sync. Prints medians of the run times, the medians of the ratios
# taken round by round (so that drift of the machine's speed cancels) against the targets,
# Velmora's peak resident memory, and what of each model the kernel copied (copy_file_range,
# counted by strace on one more run): only sections that lie at the same place in their
# pages in both files go to it, which the last model is laid out for. Then what the start-up
# is made of.
#
#   bash bench/whole_process.sh [build-dir] [largest size in MiB, default 1024]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
largest=${2:-1024}
velmora="$build/Velmora"
static="$build/bench/velmora_static_pie"
floor="$build/bench/velmora_floor"
interleave="$build/bench/velmora_interleave"
generator="$build/model_maker"
work="$build/bench-run"
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# make_model VERSION MIB: a model of about MIB MiB with real proportions (the model maker's).
make_model() {
  "$generator" "$work/model.dkm" --version "$1" --real-proportions "$2" --seed "$2" ${3:-}
}

# copies INPUT: the kernel's copies in one run of Velmora on INPUT, as strace sees them.
copies() {
  (cd "$work" && strace -f -qq -e trace=copy_file_range -o "$work/copies.log" "$velmora" "$1" > /dev/null 2>&1)
  awk -F'= ' '/copy_file_range/ {n++; b += $NF} END {if (n) printf "%d calls, %.1f MiB\n", n, b / 1048576; else print "none"}' "$work/copies.log"
}

# Columns of the timer's lines: wall ns, KiB and processor ns for Velmora, static-pie, floor, dd.
# stats ROUNDS-FILE: "velmora_ms static_ms floor_ms dd_ms v/floor s/floor v/dd rss_kib", medians
stats() {
  awk '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
      return n % 2 ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
    }
    { n++; v[n] = $1; s[n] = $4; f[n] = $7; d[n] = $10; vf[n] = $1 / $7; sf[n] = $4 / $7; vd[n] = $1 / $10
      if ($2 > rss) rss = $2; if ($5 > rss) rss = $5 }
    END { printf "%.2f %.2f %.2f %.2f %.3f %.3f %.3f %d\n", median(v, n) / 1e6, median(s, n) / 1e6, median(f, n) / 1e6,
          median(d, n) / 1e6, median(vf, n), median(sf, n), median(vd, n), rss }' "$1"
}

# measure ROUNDS INPUT [ARGS]: the four commands on INPUT, in the work folder
measure() {
  local rounds=$1 input=$2
  "$interleave" "$rounds" 1 "$work" -- "$velmora" "$input" -- "$static" "$input" -- "$floor" "$input" floor.md2 \
    -- /bin/sh -c "exec dd if=$input of=.copy.tmp bs=16M conv=fsync status=none && exec mv .copy.tmp copy.dkm" \
    > "$work/rounds"
  stats "$work/rounds"
}

at_most() { awk -v r="$1" -v t="$2" 'BEGIN {exit !(r <= t)}'; }
verdict() { if at_most "$1" "$2"; then echo met; else echo MISSED; fi; }

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(lscpu | sed -n 's/^Model name: *//p'), file system $(df -T "$work" | awk 'NR==2 {print $2}'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Medians of interleaved runs; ratios are medians of the round-by-round ratios."
printf '\n%-9s %8s | %8s %8s %8s %8s | %11s %11s %7s %-14s | %8s %7s | %-18s | %s\n' model "MiB" "floor ms" "Velmora" "static" "dd ms" \
  "Velmora/flr" "static/flr" target verdict "Vel./dd" "dd tgt" "RSS MiB <= 16" "kernel copy"
RSS_TARGET_MIB=16
fails=0
row() {  # row NAME SIZE_BYTES FLOOR_TARGET DD_TARGET STATS COPIES
  local name=$1 size=$2 target=$3 dd_target=$4 vt st ft dt vf sf vd rss v_verdict s_verdict rss_mib dd_verdict
  read -r vt st ft dt vf sf vd rss <<< "$5"
  rss_mib=$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')
  if [ "$target" = - ]; then v_verdict=-; s_verdict=-; else
    v_verdict=$(verdict "$vf" "$target"); s_verdict=$(verdict "$sf" "$target")
    [ "$v_verdict" = met ] || fails=$((fails + 1))
  fi
  dd_verdict=-; [ "$dd_target" = - ] || { dd_verdict=$(verdict "$vd" "$dd_target"); [ "$dd_verdict" = met ] || fails=$((fails + 1)); }
  at_most "$rss_mib" "$RSS_TARGET_MIB" || fails=$((fails + 1))
  printf '%-9s %8s | %8.2f %8.2f %8.2f %8.2f | %11.3f %11.3f %7s %-14s | %8.3f %7s | %-18s | %s\n' "$name" \
    "$(awk -v s="$size" 'BEGIN {printf (s < 1048576 ? "%.3f" : "%.1f"), s / 1048576}')" "$ft" "$vt" "$st" "$dt" \
    "$vf" "$sf" "<= $target" "$v_verdict/$s_verdict" "$vd" "<= $dd_target" "$rss_mib $dd_verdict" "$6"
}

# Targets against the floor: 1.05 at 256 MiB and more; 1.15 (v1) and 1.2 (v2) at 2 MiB, 1.3 for
# the example, where the process start-up counts. Against dd, the earlier targets: 1.5 at
# 2 MiB, 0.9 for version 1 and 1.0 for version 2 above.
for version in 1 2; do
  for mib in 2 16 256 1024; do
    [ "$mib" -le "$largest" ] || continue
    make_model "$version" "$mib"
    size=$(stat -c %s "$work/model.dkm")
    # Small runs wait for the disk in steps of the kernel's 4 ms tick here, large ones share the
    # disk with other users: rounds enough for the median to settle.
    rounds=$(( mib <= 16 ? 31 : (mib <= 256 ? 15 : 7) ))
    case $mib in 2) target=$([ "$version" -eq 1 ] && echo 1.15 || echo 1.2) ;; 16) target=- ;; *) target=1.05 ;; esac
    if [ "$mib" -eq 2 ]; then dd_target=1.5; elif [ "$version" -eq 1 ]; then dd_target=0.9; else dd_target=1.0; fi
    row "v$version" "$size" "$target" "$dd_target" "$(measure "$rounds" model.dkm)" "$(copies model.dkm)"
    rm -f "$work"/model.dkm "$work"/model.md2 "$work"/floor.md2 "$work"/copy.dkm
  done
done
cp "$source/examples/beacon.dkm" "$work/beacon.dkm"
row "example" "$(stat -c %s "$work/beacon.dkm")" 1.3 - "$(measure 31 beacon.dkm)" "$(copies beacon.dkm)"

# A version-1 model laid out for the kernel's copy (no exporter's is, nor any model above):
# its frames and texture coordinates at the places in their pages that the MD2 file has them.
aligned=$(( largest < 256 ? largest : 256 ))
make_model 1 "$aligned" --copy-aligned
row "v1 copy" "$(stat -c %s "$work/model.dkm")" - - "$(measure 15 model.dkm)" "$(copies model.dkm)"
rm -f "$work"/model.dkm "$work"/model.md2 "$work"/floor.md2 "$work"/copy.dkm

# Start-up alone: each program with no arguments (Velmora prints its usage, the floor too).
"$interleave" 41 2 "$work" -- "$velmora" -- "$static" -- "$floor" -- "$floor" > "$work/rounds"
read -r vt st ft _ vf sf _ _ <<< "$(stats "$work/rounds")"
printf '%-9s %8s | %8.2f %8.2f %8.2f %8s | %11.3f %11.3f %7s\n' start-up - "$ft" "$vt" "$st" - "$vf" "$sf" -
echo
echo "targets missed (the dynamic build against the floor and dd, and memory): $fails"
echo
echo "Start-up of the dynamic build, as its loader counts it (LD_DEBUG=statistics):"
LD_DEBUG=statistics "$velmora" 2>&1 >/dev/null | sed -n 's/^ *[0-9]*:[[:space:]]*/  /p' | sed -n '/startup time\|relocation\|load objects/p' | head -5
