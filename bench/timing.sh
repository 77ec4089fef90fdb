# Timing helpers the benchmark scripts source (they set $runs first).

# best SECONDS of running the shell text $1 $runs times; $2 runs before each
# (not timed), to clear the previous output.
best() {
  local cmd=$1 before=${2:-true} b="" s e t
  for _ in $(seq "$runs"); do
    eval "$before"
    s=$(date +%s.%N)
    eval "$cmd"
    e=$(date +%s.%N)
    t=$(awk -v e="$e" -v s="$s" 'BEGIN { print e - s }')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  printf '%.4f' "$b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
