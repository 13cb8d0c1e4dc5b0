# Sourced by the benchmarks. write_nginx_conf WORK LISTEN WORKERS LOG_FORMAT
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
