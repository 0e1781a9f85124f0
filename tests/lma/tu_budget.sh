#!/usr/bin/env bash
# Prints the compile-time table of the solver instance TUs (from /usr/bin/time lines "TU user sys
# maxrss_kB command…") and fails when a TU exceeds 60 s CPU or 2 GB peak RSS, or when all of them
# together exceed 10 min CPU. The latest line of each object file counts.
set -euo pipefail
log=${1:?usage: tu_budget.sh <tu-budget.log>}
if [ ! -s "$log" ]; then
  echo "no solver TU timings in $log: configure with -DWQ_TU_BUDGET=ON and build from clean"
  exit 1
fi
rows=$(awk '$1 == "TU" {
    obj = ""
    for (i = 5; i < NF; ++i) if ($i == "-o") { obj = $(i + 1); break }
    if (obj != "") { cpu[obj] = $2 + $3; rss[obj] = $4 }
  }
  END { for (o in cpu) printf "%s %.2f %.0f\n", o, cpu[o], rss[o] / 1024 }' "$log" | sort)
if [ -z "$rows" ]; then
  echo "no solver TU timings in $log"
  exit 1
fi
printf '%-72s %9s %14s\n' "solver TU" "CPU (s)" "peak RSS (MB)"
echo "$rows" | awk '
  { flag = ($2 > 60 || $3 > 2048) ? "  OVER BUDGET" : ""; if (flag != "") bad = 1
    total += $2; printf "%-72s %9.2f %14d%s\n", $1, $2, $3, flag }
  END { printf "%-72s %9.2f\n", "all solver TUs", total
        if (total > 600) { print "all solver TUs together exceed 10 min CPU"; bad = 1 }
        exit bad }'
