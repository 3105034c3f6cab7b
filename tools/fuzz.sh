#!/usr/bin/env bash
# Runs every fuzz target with libFuzzer, AddressSanitizer and UBSan for N
# minutes each (default 5), in a clang build of its own (build-fuzz/).
#   tools/fuzz.sh [MINUTES] [TARGET...]
# New interesting inputs go to build-fuzz/corpus/<target>/ (the seeds in
# fuzz/corpus/ are only read); a crash, leak or hang is saved under
# fuzz/findings/<target>/. Once the fault is fixed, copy the finding into
# fuzz/corpus/<target>/: the corpus is replayed by the ordinary test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-5}"; shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(request_head json scan time_text auth_file forms queries router server_replies)
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 1; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_LIBFUZZER=ON \
  -DZARN_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

seconds=$(awk "BEGIN { printf \"%d\", $minutes * 60 }")
status=0
for target in "${targets[@]}"; do
  work="build-fuzz/corpus/$target"
  findings="fuzz/findings/$target"
  mkdir -p "$work" "$findings"
  echo "=== $target: $minutes min ==="
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1 || status=1
done
[ $status -eq 0 ] && echo "fuzz.sh: no findings" || echo "fuzz.sh: findings saved under fuzz/findings/" >&2
exit $status
