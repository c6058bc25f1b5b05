#!/usr/bin/env bash
# A private Tango database for tests and for a lab without a control system:
# MariaDB with its own data folder, socket and port, and the Tango database
# server DataBaseds, both on 127.0.0.1 only, on free ports.
#
#   scripts/tango-db.sh start   prints TANGO_HOST=127.0.0.1:PORT (already running: the same)
#   scripts/tango-db.sh stop    ends both and keeps the data
#   scripts/tango-db.sh status  prints TANGO_HOST when running, exits 1 when not
#   scripts/tango-db.sh wipe    stop, then deletes the data folder
#
# Folder: $DD_TANGO_DB_DIR, else ${XDG_RUNTIME_DIR:-/tmp}/duradud-tango-db-$UID.
# Debian packages: mariadb-server, tango-db (scripts/deps.sh --with-tango).
# The database password is made at first start and kept in the folder (mode 600).
set -euo pipefail

dir=${DD_TANGO_DB_DIR:-${XDG_RUNTIME_DIR:-/tmp}/duradud-tango-db-$(id -u)}
data=$dir/mysql
sock=$dir/mysqld.sock
schema=/usr/share/dbconfig-common/data/tango-db/install/mysql
databaseds=/usr/lib/tango/DataBaseds
# The schema loaded once into an empty data folder, copied on later first starts:
# loading it takes several seconds, a copy a fraction of one.
template=${DD_TANGO_DB_TEMPLATE:-${XDG_CACHE_HOME:-$HOME/.cache}/duradud/tango-db-template}

say() { echo "tango-db: $*" >&2; }
die() { say "$*"; exit 1; }

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

sql() { mariadb --no-defaults --socket="$sock" -uroot "$@"; }

wait_for() { # seconds, command...
  local n=$(( $1 * 10 )); shift
  while [ $n -gt 0 ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; n=$((n - 1)); done
  return 1
}

mariadbd_on() { # data folder, socket, extra options...
  local d=$1 so=$2; shift 2
  setsid mariadbd --no-defaults --user="$(id -un)" --datadir="$d" --socket="$so" \
    --skip-name-resolve --innodb-buffer-pool-size=16M --innodb-log-file-size=8M \
    --performance-schema=OFF --skip-log-bin --max-connections=50 "$@" </dev/null >/dev/null 2>&1 9>&- &
  echo $!
}

# The schema is loaded once into a template (several seconds); later first starts copy it.
make_template() {
  local tmp=$template.new.$$ pid
  mkdir -p "$(dirname "$template")"
  rm -rf "$tmp"
  mariadb-install-db --no-defaults --datadir="$tmp" --user="$(id -un)" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
    || die "mariadb-install-db failed, see $dir/install.log"
  pid=$(mariadbd_on "$tmp" "$dir/template.sock" --skip-networking --log-error="$dir/template.log")
  wait_for 60 mariadb --no-defaults --socket="$dir/template.sock" -uroot -e 'SELECT 1' \
    || die "MariaDB did not start, see $dir/template.log"
  mariadb --no-defaults --socket="$dir/template.sock" -uroot -e 'CREATE DATABASE tango' \
    && (cd /usr/share/tango-db && mariadb --no-defaults --socket="$dir/template.sock" -uroot tango <"$schema") \
    || { kill "$pid"; die "loading the Tango schema failed"; }
  mariadb-admin --no-defaults --socket="$dir/template.sock" -uroot shutdown
  wait_for 30 bash -c "! kill -0 $pid" || die "MariaDB did not stop after loading the schema"
  rm -rf "$template" && mv "$tmp" "$template"
}

start_mariadb() {
  local port fresh=0
  if [ ! -d "$data/tango" ]; then
    [ -d "$template/tango" ] || make_template
    rm -rf "$data" && cp -a "$template" "$data"
    fresh=1
  fi
  port=$(free_port)
  mariadbd_on "$data" "$sock" --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid.own" \
    --log-error="$dir/mysqld.log" >"$dir/mysqld.pid"
  echo "$port" >"$dir/mysqld.port"
  wait_for 60 sql -e 'SELECT 1' || die "MariaDB did not start, see $dir/mysqld.log"
  if [ $fresh = 1 ] || [ ! -s "$dir/password" ]; then
    local pw
    pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    (umask 077; echo "$pw" >"$dir/password")
    # On standard input: a password in the arguments would show in ps.
    sql <<SQL || die "creating the database user failed"
DROP USER IF EXISTS 'tango'@'127.0.0.1';
CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY '$pw';
GRANT ALL ON tango.* TO 'tango'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
  fi
}

tango_host() { echo "127.0.0.1:$(cat "$dir/databaseds.port")"; }

ping_db() { TANGO_HOST=$(tango_host) tango_admin --ping-database "${1:-1}"; }

start() {
  command -v mariadbd >/dev/null || die "mariadbd not found (Debian package mariadb-server)"
  [ -x "$databaseds" ] || die "$databaseds not found (Debian package tango-db)"
  command -v tango_admin >/dev/null || die "tango_admin not found (Debian package tango-common)"
  mkdir -p "$dir" && chmod 700 "$dir"
  exec 9>"$dir/lock"
  flock 9
  if alive "$dir/databaseds.pid" && ping_db 1 >/dev/null 2>&1; then
    echo "TANGO_HOST=$(tango_host)"
    return 0
  fi
  alive "$dir/mysqld.pid" || start_mariadb
  local port pw
  port=$(free_port)
  pw=$(cat "$dir/password")
  echo "$port" >"$dir/databaseds.port"
  # Started directly, with an explicit end point: it listens on loopback only.
  MYSQL_HOST=127.0.0.1:$(cat "$dir/mysqld.port") MYSQL_USER=tango MYSQL_PASSWORD=$pw MYSQL_DATABASE=tango \
    setsid "$databaseds" 2 -ORBendPoint "giop:tcp:127.0.0.1:$port" >"$dir/databaseds.log" 2>&1 </dev/null 9>&- &
  echo $! >"$dir/databaseds.pid"
  wait_for 30 ping_db 1 || die "DataBaseds did not answer, see $dir/databaseds.log"
  echo "TANGO_HOST=$(tango_host)"
}

end() { # pid file
  alive "$1" || { rm -f "$1"; return 0; }
  local pid; pid=$(cat "$1")
  kill "$pid" 2>/dev/null || true
  wait_for 20 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
  rm -f "$1"
}

stop() {
  [ -d "$dir" ] || return 0
  exec 9>"$dir/lock"
  flock 9
  end "$dir/databaseds.pid"
  end "$dir/mysqld.pid"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) alive "$dir/databaseds.pid" && ping_db 1 >/dev/null 2>&1 && echo "TANGO_HOST=$(tango_host)" || exit 1 ;;
  wipe) stop; rm -rf "$dir" ;;
  *) echo "usage: $0 start|stop|status|wipe" >&2; exit 2 ;;
esac
