# Starts the update servers on loopback for the shell tests; sourced, not run. Every server started here
# is stopped by stop_servers (install it as an EXIT trap). Needs VENDARIA_SOURCE.

server_pids=()
server_tmp=""

# A port nobody listens on now; a server that still loses the race fails to start and is retried.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

# wait_for URL PID: true once the server answers at all, false when PID ends first.
wait_for() {
    local i
    for i in $(seq 1 200); do
        if curl -s -o /dev/null "$1"; then
            return 0
        fi
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# start_dev_server RELEASE LOG: sets base_url.
start_dev_server() {
    local release=$1 log=$2 port attempt
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        setsid "$VENDARIA_SOURCE/scripts/serve" "$release" --port "$port" >"$log" 2>&1 &
        server_pids+=($!)
        if wait_for "http://127.0.0.1:$port/" "${server_pids[-1]}"; then
            base_url="http://127.0.0.1:$port/"
            return 0
        fi
        kill -- "-${server_pids[-1]}" 2>/dev/null || true
    done
    echo "development server did not start" >&2
    cat "$log" >&2
    return 1
}

# start_nginx SERVER_DIR RELEASE [POOL_LINE]...: nginx and php-fpm with the site and pool of SERVER_DIR (the
# package's /usr/share/vendaria/server) plus the given pool lines, filled in as docs/server.md says into a
# temporary folder; both masters run as root and their workers as www-data, as Debian runs them. Sets
# base_url, nginx_dir and acme_root (the site's certbot webroot, empty).
start_nginx() {
    local server_dir=$1 release=$2 port attempt sock line
    shift 2
    nginx_dir=$(mktemp -d)
    server_tmp+=" $nginx_dir"
    chmod 755 "$nginx_dir"
    sock="$nginx_dir/fpm.sock"
    acme_root="$nginx_dir/acme"
    mkdir -p "$acme_root"
    local fill=(-e "s|@RELEASE_ROOT@|$release|g" -e "s|@SERVER_DIR@|$server_dir|g" -e "s|@FPM_SOCKET@|$sock|g"
        -e "s|@ACME_ROOT@|$acme_root|g"
        -e "s|@USER@|www-data|g" -e "s|@GROUP@|www-data|g" -e "s|@SERVER_NAME@|localhost|g"
        -e "s|/var/log/nginx/|$nginx_dir/|g")
    sed "${fill[@]}" "$server_dir/php-fpm/vendaria.conf" >"$nginx_dir/pool.conf"
    for line in "$@"; do
        echo "$line" >>"$nginx_dir/pool.conf"
    done
    cat >"$nginx_dir/php-fpm.conf" <<CONF
[global]
pid = $nginx_dir/php-fpm.pid
error_log = $nginx_dir/php-fpm.log
daemonize = no
include = $nginx_dir/pool.conf
CONF
    php-fpm8.2 -F -y "$nginx_dir/php-fpm.conf" >>"$nginx_dir/php-fpm.log" 2>&1 &
    server_pids+=($!)
    mkdir -p "$nginx_dir/tmp"
    chown www-data "$nginx_dir/tmp"
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        sed "${fill[@]}" -e "s|@LISTEN@|127.0.0.1:$port|g" "$server_dir/nginx/vendaria.conf" >"$nginx_dir/site.conf"
        cat >"$nginx_dir/nginx.conf" <<CONF
daemon off;
user www-data;
worker_processes 1;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    client_body_temp_path $nginx_dir/tmp/body;
    fastcgi_temp_path $nginx_dir/tmp/fastcgi;
    proxy_temp_path $nginx_dir/tmp/proxy;
    uwsgi_temp_path $nginx_dir/tmp/uwsgi;
    scgi_temp_path $nginx_dir/tmp/scgi;
    include $nginx_dir/site.conf;
}
CONF
        nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" 2>>"$nginx_dir/error.log" &
        server_pids+=($!)
        if wait_for "http://127.0.0.1:$port/" "${server_pids[-1]}" && [[ -S "$sock" ]]; then
            base_url="http://127.0.0.1:$port/"
            return 0
        fi
        kill "${server_pids[-1]}" 2>/dev/null || true
    done
    echo "nginx did not start" >&2
    cat "$nginx_dir/error.log" "$nginx_dir/php-fpm.log" >&2
    return 1
}

stop_servers() {
    local pid
    for pid in "${server_pids[@]}"; do
        # The development server runs in a session of its own: end its whole group.
        kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    done
    for pid in "${server_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    server_pids=()
    if [[ -n "$server_tmp" ]]; then
        rm -rf $server_tmp
    fi
}
