#!/usr/bin/env bash
# tu-budget.sh <tu-budget.log>: checks every translation unit timed by tu-time.sh against the
# compile budget, 60 s of CPU (user + sys) and 2 GB of peak memory, and prints the five heaviest
# units whether or not it passes. Each object's latest line counts; objects no longer in the build
# folder are ignored. Exits 1 when a unit is over budget, naming it.
set -euo pipefail
log=${1:?usage: tu-budget.sh <tu-budget.log>}
if [ ! -s "$log" ]; then
  echo "no compile timings in $log: configure with -DWQ_TU_BUDGET=ON and build"
  exit 1
fi
log=$(realpath "$log")
cd "$(dirname "$log")"
awk -v cpu_max=60 -v rss_max_mb=2048 '
  $1 == "TU" && NF >= 6 { obj = $6; line[obj] = $0 }
  END {
    n = 0; unknown = 0; cached = 0; total = 0; bad = 0
    for (obj in line) {
      if (system("test -e \"" obj "\"") != 0) continue
      split(line[obj], f, " ")
      if (f[5] == "cached") ++cached
      if (f[2] == "-") { ++unknown; continue }
      cpu = f[2] + f[3]; rss = f[4] / 1024
      ++n; name[n] = obj; c[n] = cpu; r[n] = rss; total += cpu
      if (cpu > cpu_max || rss > rss_max_mb) { over[obj] = sprintf("%.1f s CPU, %d MB", cpu, rss); bad = 1 }
    }
    # Selection of the five heaviest by CPU.
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (c[j] > c[i]) {
      t = c[i]; c[i] = c[j]; c[j] = t; t = r[i]; r[i] = r[j]; r[j] = t; t = name[i]; name[i] = name[j]; name[j] = t
    }
    printf "%-80s %9s %14s\n", "heaviest translation units", "CPU (s)", "peak RSS (MB)"
    for (i = 1; i <= n && i <= 5; ++i) printf "%-80s %9.1f %14d\n", name[i], c[i], r[i]
    printf "%d units with figures, %.0f s CPU together; %d served by ccache, %d of them without figures\n",
           n, total, cached, unknown
    if (bad) {
      for (o in over) printf "OVER BUDGET (%d s CPU, %d MB): %s: %s\n", cpu_max, rss_max_mb, o, over[o]
      exit 1
    }
    if (n == 0 && unknown == 0) { print "no unit was timed"; exit 1 }
  }' "$log"
