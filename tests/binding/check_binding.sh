#!/usr/bin/env bash
# Checks that the sources of the libraries and programs include only along the Binding of the
# deliverables (every library's build exposes the repository root, so a wrong-way include would
# still compile):
#   - slam/ and slam_api/ (wqslam) include nothing of transport/, sdk/ or common/;
#   - the SLAM engine (slam/) includes nothing of its session (slam_api/src/), which sits above it;
#   - common/ includes nothing of transport/, sdk/ or slam/;
#   - a transport library includes nothing of sdk/ (including <wq/...>) or slam/, no other
#     transport's src/, and of the other transports only those it links (hid: usb; uvc, edge,
#     vsc: hid and usb; uvc and vsc also common, the packet records; all: platform, which itself
#     includes no transport, and common's callback gate, which every registry uses);
#   - only sdk/ includes the SDK's internals (anything under sdk/ but sdk/include/);
#   - the viewer (viewer/) includes of the libraries only the public SDK headers <wq/...>: nothing of
#     transport/, slam/, slam_api/ or common/, and no <fq/...> header;
#   - a public header of the SLAM library (slam_api/include/) includes only that folder and the
#     standard library (a bracketed name with a dot or a slash is taken as not standard);
#   - the folders of the SLAM engine (slam/<folder>/, and slam/impl/<folder>/) include each other in
#     no circle: for each include that lies on a circle, the shortest circle through it is reported
#     once, at one of its includes, with the folders it runs through.
# Tests and benchmarks reach the internals of what they test and are not checked.
# Usage: check_binding.sh <source root>. Prints each offending file:line and exits 1.
set -euo pipefail

root=${1:?usage: check_binding.sh <source root>}
cd "$root"

dirs=()
for d in transport slam slam_api sdk common viewer; do
  [[ -d $d ]] && dirs+=("$d")
done
if ((${#dirs[@]} == 0)); then
  echo "check_binding: no source folders under $root" >&2
  exit 2
fi

{ grep -rnE --include='*.h' --include='*.hpp' --include='*.hh' --include='*.inl' --include='*.c' \
     --include='*.cc' --include='*.cpp' --include='*.cxx' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' \
     "${dirs[@]}" || true; } |
awk -v publicSlam="a public SLAM header includes only slam_api/include/ and the standard library" \
    -v viewerOnlyWq="the viewer includes only the public SDK headers <wq/...>" '
# Removes "." and ".." segments; a path that climbs above the root keeps a leading "../".
function normalise(path,    n, parts, out, k, i) {
  n = split(path, parts, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = parts[i]
  }
  path = ""
  for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
  return path
}
function rooted(name) {
  return name ~ /^(transport|slam|slam_api|sdk|common|viewer|tests|bench)\//
}
function transportOf(path,    p) {
  if (path !~ /^transport\//) return ""
  p = substr(path, 11)
  return substr(p, 1, index(p, "/") - 1)
}
# Transport libraries a transport may include: what it links, directly or through another.
function mayInclude(from, to) {
  if (to == "platform") return 1
  if (to == "common") return from == "uvc" || from == "vsc"
  if (from == "hid") return to == "usb"
  if (from == "uvc" || from == "edge" || from == "vsc") return to == "hid" || to == "usb"
  return 0
}
function report(reason) {
  printf "%s:%s: %s: %s\n", file, line, include, reason
  bad++
}
# The engine folder a path under slam/ belongs to: its first folder, the second under impl/; ""
# for a file directly in slam/ or slam/impl/.
function engineFolder(path,    n, parts) {
  n = split(path, parts, "/")
  if (parts[1] != "slam" || n < 3) return ""
  if (parts[2] == "impl") return n < 4 ? "" : "impl/" parts[3]
  return parts[2]
}
# Reports the shortest circle through the include from folder a into folder b, found by a
# breadth-first search from b back to a over the folders still in a circle; each circle once (as
# the rotation that starts at its smallest name).
function reportCircle(a, b,    queue, head, tail, prev, cur, n, list, i, s, path, m, k, key) {
  head = 1
  tail = 0
  queue[++tail] = b
  prev[b] = ""
  while (head <= tail && !(a in prev)) {
    cur = queue[head++]
    n = split(successors[cur], list, " ")
    for (i = 1; i <= n; i++) {
      s = list[i]
      if (!(s in prev)) {
        prev[s] = cur
        queue[++tail] = s
      }
    }
  }
  if (!(a in prev)) return
  m = 0
  for (cur = a; cur != b; cur = prev[cur]) path[++m] = cur
  path[++m] = b
  # path runs a, ..., b backwards along the includes; the circle is a -> b -> ... -> a.
  circle[1] = a
  for (i = m; i >= 2; i--) circle[m - i + 2] = path[i]
  k = 1
  for (i = 2; i <= m; i++) if (circle[i] < circle[k]) k = i
  key = ""
  for (i = 0; i < m; i++) key = key circle[(k - 1 + i) % m + 1] " -> "
  key = key circle[k]
  if (key in circles) return
  circles[key] = 1
  printf "%s: the SLAM engine'"'"'s folders include each other in a circle: %s\n", edgeAt[circle[k], circle[k % m + 1]], key
  bad++
}
{
  # grep gives file:line:text
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  line = rest; sub(/:.*/, "", line)
  text = substr(rest, length(line) + 2)
  if (!match(text, /[<"][^<>"]+[>"]/)) next
  include = substr(text, RSTART, RLENGTH)
  name = substr(include, 2, length(include) - 2)
  quoted = substr(include, 1, 1) == "\""
  dir = file; sub(/\/[^\/]*$/, "", dir)

  if (name ~ /^wq\//) {
    target = "sdk/include/" name
  } else if (rooted(name)) {
    target = normalise(name)
  } else if (quoted) {
    target = normalise(dir "/" name)
  } else {
    if (file ~ /^slam_api\/include\// && name ~ /[.\/]/) report(publicSlam)
    if (file ~ /^viewer\// && name ~ /^fq\//) report(viewerOnlyWq)
    next  # a system or third-party header
  }

  from = engineFolder(file)
  to = engineFolder(target)
  if (from != "" && to != "" && from != to && !((from, to) in edgeAt)) {
    edgeAt[from, to] = file ":" line ": " include
    outgoing[from]++
    folders[from] = 1
    folders[to] = 1
  }

  fromTransport = transportOf(file)
  toTransport = transportOf(target)
  if (file ~ /^slam_api\/include\// && target !~ /^slam_api\/include\//) {
    report(publicSlam)
  } else if (file ~ /^(slam|slam_api)\// && target ~ /^(transport|sdk|common)\//) {
    report("the SLAM library includes nothing of the transports, the SDK or common/")
  } else if (file ~ /^slam\// && target ~ /^slam_api\/src\//) {
    report("the SLAM engine (slam/) includes nothing of its session (slam_api/src/)")
  } else if (file ~ /^common\// && target ~ /^(transport|sdk|slam|slam_api)\//) {
    report("common/ includes nothing of the libraries above it")
  } else if (fromTransport != "" && target ~ /^sdk\//) {
    report("a transport library includes nothing of the SDK")
  } else if (fromTransport != "" && target ~ /^(slam|slam_api)\//) {
    report("a transport library includes nothing of the SLAM library")
  } else if (fromTransport != "" && toTransport != "" && toTransport != fromTransport) {
    if (target ~ /^transport\/[^\/]+\/src\//) {
      report("a transport library includes no other transport'"'"'s private folder (src/)")
    } else if (!mayInclude(fromTransport, toTransport) && target != "transport/common/include/callback_gate.h") {
      report("transport/" fromTransport " does not link transport/" toTransport)
    }
  } else if (file ~ /^viewer\// && target ~ /^(transport|slam|slam_api|common)\//) {
    report(viewerOnlyWq)
  } else if (file !~ /^sdk\// && target ~ /^sdk\// && target !~ /^sdk\/include\//) {
    report("only the SDK includes its internals; use the public <wq/...> headers")
  }
}
END {
  # Peels off the folders that include no folder left; what stays lies on a circle or leads into one.
  do {
    peeled = 0
    for (f in folders) {
      if (outgoing[f] > 0) continue
      delete folders[f]
      peeled = 1
      for (key in edgeAt) {
        split(key, ends, SUBSEP)
        if (ends[2] == f && (ends[1] in folders)) outgoing[ends[1]]--
      }
    }
  } while (peeled)
  for (key in edgeAt) {
    split(key, ends, SUBSEP)
    if ((ends[1] in folders) && (ends[2] in folders)) successors[ends[1]] = successors[ends[1]] " " ends[2]
  }
  for (key in edgeAt) {
    split(key, ends, SUBSEP)
    if ((ends[1] in folders) && (ends[2] in folders)) reportCircle(ends[1], ends[2])
  }
  if (bad) {
    printf "%d include(s) break the Binding of the libraries\n", bad
    exit 1
  }
}'
