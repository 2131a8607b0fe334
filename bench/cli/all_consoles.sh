#!/usr/bin/env bash
# quorvane-remote-cli --all raw NOOP over settings of 10, 100, 300 and 1,000 consoles that all
# refuse (a closed port on 127.0.0.2): the wall time and the peak resident memory of the whole
# process, as GNU time reports them. Both should grow in a straight line with the console count.
#
#   bench/cli/all_consoles.sh [path/to/quorvane-remote-cli] [counts...]   (scripts/setup.sh --bench installs time and bc)
set -euo pipefail
cli=${1:-build-test/quorvane-remote-cli}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10 100 300 1000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A port nothing listens on: bound and released again.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.2", 0)); print(s.getsockname()[1])')

settings_of() {
  local n=$1 file=$2 piece=1 line=""
  {
    echo "[consoles]"
    for ((id = 1; id <= n; id++)); do
      line+="${line:+,}$id"
      # Each piece of the order stays far below what one value may hold.
      if ((id % 200 == 0 || id == n)); then
        if ((piece == 1)); then echo "order=$line"; else echo "order.$piece=$line"; fi
        piece=$((piece + 1))
        line=""
      fi
    done
    echo "current=1"
    for ((id = 1; id <= n; id++)); do echo "name.$id=Console $id"; done
    for ((id = 1; id <= n; id++)); do
      if ((id == 1)); then echo "[evo]"; else echo "[evo.$id]"; fi
      echo "xboxip=127.0.0.2:$port"
      echo "xboxuser=xbox"
    done
  } > "$file"
}

printf '%8s %10s %12s %8s\n' consoles seconds "peak MiB" lines
for n in "${counts[@]}"; do
  settings_of "$n" "$work/settings-$n.ini"
  set +e
  /usr/bin/time -f '%e %M' -o "$work/time" "$cli" --all raw NOOP --settings "$work/settings-$n.ini" \
    > "$work/out" 2> /dev/null
  set -e
  read -r seconds kib < <(tail -n 1 "$work/time")
  printf '%8d %10s %12.1f %8d\n' "$n" "$seconds" "$(echo "$kib / 1024" | bc -l)" "$(wc -l < "$work/out")"
done
