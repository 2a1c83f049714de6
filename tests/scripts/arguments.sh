#!/usr/bin/env bash
# Runs each script with a bad argument or --help, with cmake and the dependency installer
# replaced on PATH by programs that leave a mark: a script that gets that far fails the row.
# usage: arguments.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/oxa-scripts-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in cmake ninja sudo apt-get; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

failed=0
# expect STATUS PATTERN SCRIPT ARGS...: the exit status, a text that stdout or stderr holds.
expect() {
    local status=$1 pattern=$2 got
    shift 2
    rm -f "$work/ran"
    (cd "$work" && "$src/$@") >"$work/out" 2>&1 </dev/null
    got=$?
    if [ "$got" != "$status" ] || ! grep -qF -- "$pattern" "$work/out" || [ -e "$work/ran" ]; then
        echo "FAILED: $* gave status $got (want $status and '$pattern'); it ran: $(cat "$work/ran" 2>/dev/null)"
        sed 's/^/    /' "$work/out"
        failed=1
    fi
}

expect 2 "unknown argument '--bogus'" scripts/demo --bogus
expect 2 "usage: scripts/demo" scripts/demo --bogus
expect 0 "usage: scripts/demo" scripts/demo --help
expect 2 "unknown preset 'bogus'" scripts/test-all bogus
expect 2 "known presets: format tidy host asan tsan arm64 platform" scripts/test-all host bogus
expect 0 "usage: scripts/test-all" scripts/test-all --help
expect 0 "usage: scripts/tidy" scripts/tidy --help
expect 2 "tidy: unknown option '--bogus'" scripts/tidy --bogus
expect 2 "tidy: -j takes a whole number above 0, not 'x'" scripts/tidy -j x
expect 2 "test-clocks: unknown preset 'bogus'" scripts/test-clocks bogus
expect 0 "usage: scripts/test-clocks" scripts/test-clocks --help
expect 0 "tests/stress/soak [SECONDS]" tests/stress/soak --help
expect 2 "SECONDS must be a whole number above 0, got 'abc'" tests/stress/soak abc
expect 0 "fuzz/run [-j JOBS]" fuzz/run --help
expect 2 "fuzz/run [-j JOBS]" fuzz/run --bogus
[ $failed = 0 ] && echo "every script checked its arguments before building"
exit $failed
