# shellcheck shell=bash disable=SC2154
# Sourced by the benchmarks, with root set to the checkout.
export LC_ALL=C
# All traffic stays on this machine.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

# build_launcher BUILD_DIR: unless LAUNCHER names the executable under test,
# builds TessaroyLauncher in Release in BUILD_DIR and sets LAUNCHER to it.
build_launcher() {
  [[ -z ${LAUNCHER:-} ]] || return 0
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTESSAROY_BUILD_TESTS=OFF -DTESSAROY_BUILD_BENCH=OFF >/dev/null
  cmake --build "$1" --target TessaroyLauncher >/dev/null
  LAUNCHER=$1/TessaroyLauncher
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# write_nginx_conf WORK LISTEN WORKERS LOG_FORMAT
# writes WORK/nginx.conf for an nginx of the benchmark's own that serves
# WORK/server on LISTEN (address:port) and logs each request to
# WORK/access.log in LOG_FORMAT (nginx variables, e.g. '$uri $status'), with
# every other file it keeps inside WORK.
write_nginx_conf() {
  local work=$1 listen=$2 workers=$3 format=$4
  mkdir -p "$work/tmp"
  {
    # As root the workers would otherwise run as a user that may not read WORK.
    [[ $(id -u) -ne 0 ]] || echo "user root;"
    cat <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 256; }
http {
  log_format bench '$format';
  access_log $work/access.log bench;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  server { listen $listen; root $work/server; }
}
CONF
  } >"$work/nginx.conf"
}
