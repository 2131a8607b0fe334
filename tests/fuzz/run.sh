#!/bin/sh
# Builds the libFuzzer targets with clang in their own build folder and runs each for a fixed time.
#   tests/fuzz/run.sh <build dir> [seconds per fuzzer, default 20]
set -eu
build=${1:?usage: run.sh <build dir> [seconds]}
seconds=${2:-20}
src=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${QR_JOBS:-2}
mkdir -p "$build"
build=$(cd "$build" && pwd)

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQR_FUZZ=ON -DQR_BUILD_TESTS=OFF -DQR_BUILD_BENCH=OFF >/dev/null
targets="fuzz_ftp_reply fuzz_ftp_pasv fuzz_ftp_listing"
cmake --build "$build" -j"$jobs" --target $targets

status=0
for t in $targets; do
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    echo "== $t (${seconds}s)"
    log="$build/$t.log"
    if (cd "$build" && "./tests/fuzz/$t" -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 "$corpus" >"$log" 2>&1); then
        grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
    else
        tail -n 40 "$log"
        echo "$t FAILED (crash input saved in $build)"
        status=1
    fi
done
exit $status
