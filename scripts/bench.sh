#!/usr/bin/env bash
# Builds the performance suite in Release and runs it offscreen: Google Benchmark's table of every run, then
# each figure beside its target. Then the program as a user runs it: the real window streaming from the
# simulated instrument, offscreen and, where Xvfb is installed, on an X server at scale factors 1 and 1.75; and
# with the analysis view open beside it.
#   scripts/bench.sh                                  # everything
#   scripts/bench.sh --benchmark_filter='stream|csv'  # only those runs of the suite (no window runs)
#   scripts/bench.sh --window                         # only the window runs
# VANTIKO_BENCH_STREAM_MS sets how long each end-to-end run of the suite measures (default 3000 unpaced, 6000
# paced); VANTIKO_BENCH_WINDOW_SECONDS how long each window run streams (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

dir=build-release
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${launcher[@]}" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j"$(nproc)" --target vantiko_bench vantiko_window_bench

echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name:[[:space:]]*//p'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
suite=yes
window=yes
if [ "${1:-}" = "--window" ]; then
    suite=no
    shift
elif [ $# -gt 0 ]; then
    window=no
fi
if [ "$suite" = yes ]; then
    QT_QPA_PLATFORM=offscreen "$dir/bench/vantiko_bench" "$@"
fi
if [ "$window" = yes ]; then
    seconds="${VANTIKO_BENCH_WINDOW_SECONDS:-20}"
    # Its own scratch folder: the program writes its log where it runs.
    scratch=$(mktemp -d)
    chmod 700 "$scratch"
    trap 'rm -rf "$scratch"' EXIT
    window_bench=$(realpath "$dir/bench/vantiko_window_bench")
    # The program's own log lines (link traffic, capture start and stop, Qt's notes) stay out of the figures;
    # they are shown when a run fails.
    export XDG_RUNTIME_DIR="$scratch"
    window_run() {
        echo
        if ! (cd "$scratch" && "$@" --seconds "$seconds" 2> "$scratch/errors" |
            sed -n '/^Window benchmark:/,$p' | grep -E '^(Window benchmark|  )'); then
            cat "$scratch/errors" >&2
            return 1
        fi
    }
    # The offscreen run also saves 1000 frames while streaming, for the longest pause of the picture.
    window_run env QT_QPA_PLATFORM=offscreen "$window_bench" --save 1000
    window_run env QT_QPA_PLATFORM=offscreen "$window_bench" --analysis --save 1000
    if command -v xvfb-run > /dev/null; then
        for factor in 1 1.75; do
            window_run xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$factor \
                "$window_bench"
        done
        # With the analysis view open beside the window, as a user would have it.
        window_run xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb "$window_bench" --analysis
    else
        echo "xvfb-run is not installed (scripts/setup.sh installs it): no run on an X server"
    fi
fi
