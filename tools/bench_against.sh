#!/usr/bin/env bash
# Builds this tree's bench/ThumbnailDecodesBench.cpp against another build of the program (an
# older main's build folder, whose bench_thumbdecodes target is built), with that build's compiler
# options, headers, libraries and Plug-ins folder, so that the two can be measured side by side:
#
#   bash tools/bench_against.sh /work/base/build/normal build/base-bench/bench_thumbdecodes
#   ZV_BENCH_BASE=$PWD/build/base-bench/bench_thumbdecodes build/normal/bench/bench_thumbdecodes
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
other=$(cd "$1" && pwd)
out=$(realpath -m "$2")
mkdir -p "$(dirname "$out")"
commands=$(ninja -C "$other" -t commands bench/bench_thumbdecodes)
compile=$(grep -F -- '-c ' <<<"$commands" | grep -F 'ThumbnailDecodesBench.cpp' | tail -n 1)
link=$(grep -F -- '-o bench/bench_thumbdecodes ' <<<"$commands" | tail -n 1)
object=bench/CMakeFiles/bench_thumbdecodes.dir/ThumbnailDecodesBench.cpp.o
[ -n "$compile" ] && [ -n "$link" ] || { echo "no bench_thumbdecodes in $other" >&2; exit 1; }
# The other build's own objects of the program stay; this tree's source takes the bench's place.
compile=$(sed -E "s# -MD -MT [^ ]+ -MF [^ ]+##; s# -o [^ ]+ -c [^ ]+# -o '$out.o' -c '$here/bench/ThumbnailDecodesBench.cpp'#" <<<"$compile")
link=${link//$object/$out.o}
link=${link//-o bench\/bench_thumbdecodes /-o $out }
cd "$other"
bash -c "$compile"
bash -c "$link"
rm -f "$out.o"
echo "built $out against $other"
