#!/usr/bin/env bash
# Starts (start STATE_DIR) or stops (stop STATE_DIR) the PostgreSQL 15 server that the SQL tests
# share. The cluster lives in a fresh temporary directory; its superuser password, port and
# directory are written to STATE_DIR/{password,port,dir}. As root the server runs as nobody,
# because initdb and postgres refuse to run as root.
set -euo pipefail

BIN=/usr/lib/postgresql/15/bin
action=${1:?usage: postgres_fixture.sh start|stop STATE_DIR}
state=${2:?usage: postgres_fixture.sh start|stop STATE_DIR}

if [ "$(id -u)" -eq 0 ]; then
  as_server() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
else
  as_server() { "$@"; }
fi

stop_cluster() {
  local dir=$1
  [ -d "$dir/data" ] && as_server "$BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

case "$action" in
  start)
    for tool in initdb pg_ctl postgres; do
      [ -x "$BIN/$tool" ] || { echo "missing $BIN/$tool (install postgresql-15)" >&2; exit 1; }
    done
    # A cluster left by an earlier run that was killed before its cleanup.
    if [ -f "$state/dir" ]; then stop_cluster "$(cat "$state/dir")"; fi
    mkdir -p "$state"
    rm -f "$state/port" "$state/password" "$state/dir"
    dir=$(mktemp -d /tmp/zarvent-pg.XXXXXX)
    echo "$dir" > "$state/dir"
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    printf '%s\n' "$password" > "$dir/pw"
    if [ "$(id -u)" -eq 0 ]; then chown -R nobody:nogroup "$dir"; fi
    chmod 0700 "$dir"
    as_server "$BIN/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
      --auth-host=scram-sha-256 --pwfile="$dir/pw" -N >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$dir/pw"
    started=""
    for attempt in 1 2 3 4 5 6 7 8; do
      # Far from 5432 and below the kernel's ephemeral range, where the agent tests find the
      # ports they bind a moment later.
      port=$((20000 + RANDOM % 12000))
      conf="$dir/data/postgresql.conf"
      cp "$conf" "$dir/postgresql.conf.orig" 2>/dev/null || true
      {
        echo "listen_addresses = '127.0.0.1'"
        echo "port = $port"
        echo "unix_socket_directories = '$dir'"
        echo "fsync = off"
        echo "max_connections = 200"
        # Unfriendly defaults: the agent must set its own session settings.
        echo "timezone = 'America/St_Johns'"
        echo "datestyle = 'SQL, DMY'"
        echo "intervalstyle = 'sql_standard'"
        echo "bytea_output = 'escape'"
        echo "extra_float_digits = 0"
      } >> "$conf"
      if as_server "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start >/dev/null; then
        started=yes
        break
      fi
      cp "$dir/postgresql.conf.orig" "$conf"
    done
    if [ -z "$started" ]; then cat "$dir/server.log" >&2; exit 1; fi
    printf '%s\n' "$password" > "$state/password"
    echo "$port" > "$state/port"
    echo "PostgreSQL 15 on 127.0.0.1:$port in $dir"
    ;;
  stop)
    if [ -f "$state/dir" ]; then stop_cluster "$(cat "$state/dir")"; fi
    rm -f "$state/port" "$state/password" "$state/dir"
    echo "PostgreSQL stopped"
    ;;
  *)
    echo "unknown action $action" >&2
    exit 2
    ;;
esac
