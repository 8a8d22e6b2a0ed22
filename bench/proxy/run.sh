#!/usr/bin/env bash
# Side-by-side speed of the HTTP proxy: wrk against an nginx origin directly,
# through vexdrv and through Privoxy (same ad patterns, cookie, referrer and
# user-agent handling), for three pages at 16 connections and at one.
#
#   bench/proxy/run.sh [BUILD_DIR]        # default build/, a Release build
#
# Environment: BENCH_DURATION (wrk -d, default 10s), WRK_THREADS (4),
# ORIGIN_WORKERS (nginx worker processes, 4), ORIGIN_PORT (8088, a port the
# HTTP filter takes), VEXDRV_PORT (18712), PRIVOXY_PORT (18118),
# BENCH_PAGES (default "small page body"), BENCH_PATHS ("direct vexdrv privoxy").
# Needs nginx, privoxy, wrk, curl and python3 (scripts/install-deps.sh --bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-${KESTREL_BUILD_DIR:-$repo/build}}" && pwd)
duration=${BENCH_DURATION:-10s}
wrk_threads=${WRK_THREADS:-4}
origin_workers=${ORIGIN_WORKERS:-4}
origin_port=${ORIGIN_PORT:-8088}
vexdrv_port=${VEXDRV_PORT:-18712}
privoxy_port=${PRIVOXY_PORT:-18118}
pages=${BENCH_PAGES:-small page body}
paths=${BENCH_PATHS:-direct vexdrv privoxy}
loads="16 1"
origin="127.0.0.1:$origin_port"

declare -A page_file=([small]=small.html [page]=page.html [body]=body.bin)
declare -A proxy_port=([vexdrv]=$vexdrv_port [privoxy]=$privoxy_port)

fail() {
  echo "bench/proxy: $*" >&2
  exit 1
}

for tool in nginx privoxy wrk curl python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || fail "$tool is missing (scripts/install-deps.sh --bench)"
done
for program in vexdrv vexctl vexreg; do
  [ -x "$build/bin/$program" ] || fail "$build/bin/$program is missing: build first (scripts/build.sh -DCMAKE_BUILD_TYPE=Release)"
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ "$build_type" = Release ] || echo "bench/proxy: warning: $build is a '${build_type:-unknown}' build, not Release" >&2
for port in "$origin_port" "$vexdrv_port" "$privoxy_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "port $port is taken (see the *_PORT variables)"; fi
done

work=$(mktemp -d /tmp/kestrel-proxy-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_port() {
  local port=$1 name=$2 log=$3
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  cat "$log" >&2 || true
  fail "$name does not listen on port $port"
}

fill() {  # template prefix port workers
  sed -e "s|@PREFIX@|$2|g" -e "s|@PORT@|$3|g" -e "s|@WORKERS@|${4:-1}|g" "$1"
}

# --- the origin
mkdir -p "$work/nginx"
python3 "$here/make_pages.py" "$here/ad_patterns.txt" "$work/nginx/pages"
fill "$here/nginx.conf.in" "$work/nginx" "$origin_port" "$origin_workers" >"$work/nginx/nginx.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>>"$work/nginx/error.log" &
pids+=($!)
wait_for_port "$origin_port" nginx "$work/nginx/error.log"

origin_requests() {
  curl -sf "http://$origin/origin-status" | awk 'NR == 3 { print $3 }'
}

# --- vexdrv with privacy filtering on and the ad patterns blocked
patterns=()
while IFS= read -r line; do [ -n "$line" ] && patterns+=("$line"); done <"$here/ad_patterns.txt"
if [[ " $paths " == *" vexdrv "* ]]; then
  root="$work/vexdrv-root"
  mkdir -p "$root"
  config='HKLM\Software\ZVN\VEX\HTTPConfig'
  vexreg=("$build/bin/vexreg" --root "$root")
  "${vexreg[@]}" set "$config" FilterPrivacy REG_DWORD 1 >/dev/null
  for action in CookieAction ReferAction AgentAction; do
    "${vexreg[@]}" set "$config\\Sites\\(Defaults)" "$action" REG_DWORD 0 >/dev/null
  done
  for pattern in "${patterns[@]}"; do
    "${vexreg[@]}" set "$config\\Sites\\(Defaults)\\Block" "$pattern" REG_DWORD 1 >/dev/null
  done
  "$build/bin/vexdrv" --root "$root" --foreground --proxy "127.0.0.1:$vexdrv_port" 2>"$work/vexdrv.log" &
  pids+=($!)
  wait_for_port "$vexdrv_port" vexdrv "$work/vexdrv.log"
fi

agent_blocked() {
  "$build/bin/vexctl" --root "$root" stats | awk -F': ' '$1 == "AgentBlocked" { print $2 }'
}

# --- Privoxy with the same patterns, cookies crunched, referrer and user agent replaced
if [[ " $paths " == *" privoxy "* ]]; then
  mkdir -p "$work/privoxy"
  fill "$here/privoxy.config.in" "$work/privoxy" "$privoxy_port" >"$work/privoxy/config"
  alternatives=$(printf '%s\n' "${patterns[@]}" | sed 's/\./\\./g' | paste -sd '|')
  {
    echo '{ +crunch-incoming-cookies +crunch-outgoing-cookies +hide-referrer{forge} \'
    echo '  +hide-user-agent{Field blocked} +filter{bench-ads} }'
    echo '/'
    echo '{ +block{an ad pattern} +handle-as-image +set-image-blocker{blank} }'
    printf '/.*%s\n' "${patterns[@]#/}"
  } >"$work/privoxy/bench.action"
  {
    echo 'FILTER: bench-ads Blanks the images and links that point at ad patterns'
    echo "s@<img\\s[^>]*(?:$alternatives)[^>]*>@<img src=\"\" alt=\"\">@ig"
    echo "s@<a\\s[^>]*(?:$alternatives)[^>]*>@<a>@ig"
  } >"$work/privoxy/bench.filter"
  privoxy --no-daemon "$work/privoxy/config" >"$work/privoxy.log" 2>&1 &
  pids+=($!)
  wait_for_port "$privoxy_port" privoxy "$work/privoxy.log"
fi

# --- each proxy filters the page and blocks an ad request
ad_url="http://$origin/adserver/banner.gif"
for path in $paths; do
  [ "$path" = direct ] && continue
  via=(-x "http://127.0.0.1:${proxy_port[$path]}")
  changed=$(curl -sf "${via[@]}" "http://$origin/page.html" | cmp -l - "$work/nginx/pages/page.html" 2>/dev/null | wc -l || true)
  type=$(curl -s -o /dev/null -w '%{content_type}' "${via[@]}" "$ad_url")
  [ "$changed" -gt 0 ] || fail "$path did not change the ads of the page"
  [[ "$type" == image/* ]] || fail "$path did not answer the ad request with an image (got '$type')"
  echo "$path: $changed bytes of the 60 KB page changed; $ad_url answered with $type"
done

# --- the runs (the load average goes with the figures: the machine may be shared)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=()
run_one() {  # path page connections
  local path=$1 page=$2 connections=$3 url target threads before after through agents_before=0
  threads=$((wrk_threads < connections ? wrk_threads : connections))
  if [ "$path" = direct ]; then
    url="http://$origin"
    target="/${page_file[$page]}"
  else
    url="http://127.0.0.1:${proxy_port[$path]}"
    target="http://$origin/${page_file[$page]}"
  fi
  [ "$path" = vexdrv ] && agents_before=$(agent_blocked)
  before=$(origin_requests)
  local line
  line=$(wrk -t "$threads" -c "$connections" -d "$duration" -s "$here/target.lua" "$url" -- "$target" "$origin" |
    grep '^result ') || fail "wrk gave no result for $path $page at $connections connections"
  after=$(origin_requests)
  read -r _ requests rps bytes p50 p99 errors <<<"$line"
  # The origin served every request that wrk counted (the status request itself aside).
  through=$((after - before - 1))
  [ "$through" -ge "$requests" ] || fail "$path $page: wrk counted $requests requests, the origin served $through"
  if [ "$path" = vexdrv ]; then
    local filtered=$(($(agent_blocked) - agents_before))
    [ "$filtered" -ge "$requests" ] || fail "vexdrv $page: $requests requests, $filtered seen by the filter"
  fi
  results+=("$page $connections $path $rps $bytes $p50 $p99 $errors")
}

for page in $pages; do
  for connections in $loads; do
    for path in $paths; do run_one "$path" "$page" "$connections"; done
  done
done

# --- one table: ratios and added latency against the direct run of the same page and load
echo
echo "load average: $load_before before the runs, $(cut -d' ' -f1-3 /proc/loadavg) after"
printf '\n%-11s %5s %-8s %10s %9s %10s %10s %7s %10s %10s %6s\n' \
  page conns path 'req/s' 'MB/s' 'p50 ms' 'p99 ms' ratio '+p50 ms' '+p99 ms' errors
printf '%s\n' "${results[@]}" | awk '
  BEGIN { label["small"] = "83 B page"; label["page"] = "60 KB page"; label["body"] = "10 MB body" }
  {
    key = $1 " " $2
    if ($3 == "direct") { rps[key] = $4; p50[key] = $6; p99[key] = $7 }
    ratio = (key in rps) && rps[key] > 0 ? sprintf("%.3f", $4 / rps[key]) : "-"
    add50 = (key in rps) ? sprintf("%.3f", ($6 - p50[key]) / 1000) : "-"
    add99 = (key in rps) ? sprintf("%.3f", ($7 - p99[key]) / 1000) : "-"
    printf "%-11s %5d %-8s %10.0f %9.1f %10.3f %10.3f %7s %10s %10s %6d\n", label[$1], $2, $3, $4, $5 / 1e6,
      $6 / 1000, $7 / 1000, ratio, add50, add99, $8
  }'
