#!/usr/bin/env bash
# Whole-process benchmark: for each generated model, runs Velmora and, interleaved in the same
# run, the physical floor: a copy of the same input into the same folder with the same flush
# to disk (dd with conv=fsync, then a rename, as Velmora renames its finished output).
# Prints medians of interleaved runs, their ratio and Velmora's peak resident memory against
# the targets.
#
#   bash bench/whole_process.sh [build-dir] [largest size in MiB, default 1024]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
largest=${2:-1024}
velmora="$build/Velmora"
generator="$build/model_maker"
work="$build/bench-run"
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# make_model VERSION MIB: a model of about MIB MiB with real proportions: 3000 vertices a
# frame, 5000 triangles, 2000 texture coordinates, 400 GL commands.
make_model() {
  local version=$1 mib=$2 per_frame frames
  per_frame=$(( 40 + (version == 2 ? 5 : 4) * 3000 ))
  frames=$(( mib * 1048576 / per_frame ))
  "$generator" "$work/model.dkm" --version "$version" --frames "$frames" --vertices 3000 \
    --triangles 5000 --texcoords 2000 --commands 400 --command-vertices 40 --seed "$mib"
}

# run_pair RUNS: prints "velmora_ns copy_ns peak_rss_kib" medians
run_pair() {
  local runs=$1 v=() c=() r=() t0 t1
  for ((i = 0; i < runs; i++)); do
    sync  # each run starts with no other run's data still on its way to disk
    t0=$(now)
    (cd "$work" && /usr/bin/time -f %M -o "$work/rss" "$velmora" model.dkm < /dev/null > /dev/null)
    t1=$(now); v+=($((t1 - t0))); r+=("$(tail -n 1 "$work/rss")")
    sync
    t0=$(now)
    (cd "$work" && dd if=model.dkm of=.copy.tmp bs=16M conv=fsync status=none && mv .copy.tmp copy.dkm)
    t1=$(now); c+=($((t1 - t0)))
  done
  echo "$(printf '%s\n' "${v[@]}" | median) $(printf '%s\n' "${c[@]}" | median) $(printf '%s\n' "${r[@]}" | sort -n | tail -n 1)"
}

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(lscpu | sed -n 's/^Model name: *//p'), file system $(df -T "$work" | awk 'NR==2 {print $2}')"
printf '\n%-8s %9s %12s %12s %7s %8s %10s %s\n' model "size MiB" "Velmora ms" "copy ms" ratio target "RSS MiB" verdict
# Targets: the time of a copy of the file at most (version 1, whose frames the system copies,
# 0.9 of it), 1.5 at 2 MiB where process start-up counts; 16 MiB of memory at any size.
RSS_TARGET_MIB=16
fails=0
for version in 1 2; do
  for mib in 2 16 256 1024; do
    [ "$mib" -le "$largest" ] || continue
    make_model "$version" "$mib"
    size=$(stat -c %s "$work/model.dkm")
    runs=$(( mib <= 16 ? 11 : (mib <= 256 ? 9 : 5) ))
    read -r vt ct rss < <(run_pair "$runs")
    ratio=$(awk -v a="$vt" -v b="$ct" 'BEGIN {printf "%.2f", a / b}')
    if [ "$mib" -eq 2 ]; then target=1.5; elif [ "$version" -eq 1 ]; then target=0.9; else target=1.0; fi
    rss_mib=$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')
    verdict=met
    awk -v r="$ratio" -v t="$target" 'BEGIN {exit !(r > t)}' && verdict=MISSED
    awk -v r="$rss_mib" -v t="$RSS_TARGET_MIB" 'BEGIN {exit !(r > t)}' && verdict="MISSED (memory)"
    [ "$verdict" = met ] || fails=$((fails + 1))
    printf 'v%-7s %9.1f %12.1f %12.1f %7s %8s %10s %s\n' "$version" "$(awk -v s="$size" 'BEGIN {print s/1048576}')" \
      "$(awk -v n="$vt" 'BEGIN {print n/1e6}')" "$(awk -v n="$ct" 'BEGIN {print n/1e6}')" "$ratio" \
      "<= $target" "$rss_mib <= $RSS_TARGET_MIB" "$verdict"
    rm -f "$work"/model.dkm "$work"/model.md2 "$work"/copy.dkm
  done
done
echo
echo "targets missed: $fails"
