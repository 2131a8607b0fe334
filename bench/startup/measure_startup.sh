#!/usr/bin/env bash
# Time from launch to the main window being visible, with the start-up message switched off.
# Usage: bench/startup/measure_startup.sh <path to quorvane-remote> [runs]
# Needs xvfb-run and xdotool (Debian packages xvfb, xdotool).
set -euo pipefail
program=$(readlink -f "$1")
runs=${2:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/quorvane-remote"
printf '[message]\r\nshowmessage=Yes\r\n' > "$work/settings.ini"

cat > "$work/one.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
start=$(date +%s%N)
"$1/quorvane-remote" &
pid=$!
# Poll often: xdotool's own --sync waits in half-second steps.
until xdotool search --onlyvisible --name '^Quorvane Remote 2$' >/dev/null 2>&1; do sleep 0.01; done
end=$(date +%s%N)
kill "$pid"
wait "$pid" 2>/dev/null || true
echo $(( (end - start) / 1000000 ))
INNER
chmod +x "$work/one.sh"

times=()
for _ in $(seq "$runs"); do
  times+=("$(xvfb-run -a -s "-screen 0 1280x1024x24" "$work/one.sh" "$work" 2>/dev/null | tail -n 1)")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(printf '%s\n' "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
echo "launch to visible main window, ms: $(echo $sorted | tr '\n' ' ')"
echo "median: ${median} ms over ${runs} runs"
