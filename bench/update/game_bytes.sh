# game_bytes N SIZE WIDTH: SIZE bytes of game-like data, by N modulo 3: random (incompressible), text-like
# (base64 lines of WIDTH), or repetitive (a count from N). Sourced by the update benchmarks.
game_bytes() {
  case $(( $1 % 3 )) in
    0) head -c "$2" /dev/urandom ;;
    1) base64 -w "$3" < /dev/urandom | head -c "$2" ;;
    2) seq "$1" 1 100000000 | head -c "$2" ;;
  esac
}
