# Sourced by the fetch benchmarks: start_server BUILD RELEASE WORK starts the loopback bench server on the
# release folder and sets `server` (its pid) and `address` (its base URL).
start_server() {
  rm -f "$3/address"
  "$1/bin/vendaria-update-bench-server" "$2" > "$3/address" &
  server=$!
  for _ in $(seq 1 50); do [ -s "$3/address" ] && break; sleep 0.1; done
  address=$(cat "$3/address")
}
