#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: `start DIR` makes a cluster in
# DIR (initdb, trust on a Unix socket in DIR, no TCP) and starts it, as an
# unprivileged user since initdb refuses root; `stop DIR` stops it and
# removes DIR. Prints nothing on success; the server's log is DIR/log.
# The tests connect with postgresql:///postgres?host=DIR&user=USER.
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?folder}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
user=postgres
run() {
  if [ "$(id -u)" = 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}
case "$cmd" in
  start)
    mkdir -p "$dir"
    if [ "$(id -u)" = 0 ]; then chown "$user" "$dir"; fi
    run "$bin/initdb" -D "$dir/data" -A trust -U "$user" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
    run "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
      -o "-k $dir -c listen_addresses='' -c fsync=off" start >/dev/null
    ;;
  stop)
    if [ -d "$dir/data" ]; then run "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null || true; fi
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
