#!/usr/bin/env bash
# Installs the build to a temporary prefix, builds a host program against the installed
# package with find_package (and once more with pkg-config), runs it on a temporary device
# and service directory, and asks it for its dump with the installed dumpsys.
# usage: run.sh BUILD_DIR CXX_COMPILER "CXX_FLAGS" "LINKER_FLAGS"
set -euo pipefail
build=$1 cxx=$2 cxxflags=$3 ldflags=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/oxa-install-XXXXXX")
host_pid=
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# No runtime path has an empty entry, which the loader would take as the current directory: not
# in the build tree, and (below) not installed.
check_runpaths() {
    local file path
    for file in "$@"; do
        [ -f "$file" ] && head -c 4 "$file" | grep -q ELF || continue
        path=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
        case ":$path:" in
            *::*) [ -z "$path" ] || { echo "$file: runtime path with an empty entry: $path"; exit 1; } ;;
        esac
    done
}
check_runpaths "$build"/bin/* "$build"/lib/*.so*

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; exit 1; }
for f in lib/liboxa.so lib/pkgconfig/liboxa.pc lib/cmake/liboxa/liboxaConfig.cmake \
         include/liboxa/OrvexaService.h bin/orvexa-host bin/skp-notify bin/dumpsys bin/cmd; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

check_runpaths "$prefix"/bin/* "$prefix"/lib/*.so*
# The replay tool too, runnable from the prefix.
replay=$("$prefix/bin/oxa-replay" --version) || { echo "bin/oxa-replay: $replay"; exit 1; }

cmake -S "$here/hostprog" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
# shellcheck disable=SC2046
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$cxx" -std=c++17 $cxxflags "$here/hostprog/main.cpp" \
    -o "$work/hostprog-pc" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs liboxa) \
    $ldflags

# The installed header declares only what liboxa.so exports: a call of a member that the
# library keeps to itself does not compile, rather than fail to link.
for call in "service->initialize()" "service->checkGpuUtilization()" "service->receiver()" \
    "service->statusText()"; do
    printf '#include <OrvexaService.h>\nvoid f(android::OrvexaService* service) { %s; }\n' \
        "$call" >"$work/internal.cpp"
    # shellcheck disable=SC2046
    if PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$cxx" -std=c++17 $cxxflags -c "$work/internal.cpp" \
        -o "$work/internal.o" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags liboxa) \
        2>/dev/null; then
        echo "the installed OrvexaService.h declares $call, which liboxa.so does not export"
        exit 1
    fi
done

export OXA_BINDER_DIR=$work/binder OXA_DEVICE_ROOT=$work/device
mkdir -p "$OXA_DEVICE_ROOT/sim" "$OXA_DEVICE_ROOT/d/kel/hal"
for program in "$work/consumer/hostprog" "$work/hostprog-pc"; do
    rm -rf "$OXA_BINDER_DIR"
    # Emptied here, not by the child's redirection: the wait below must not read the previous
    # program's "registered" before the new one has truncated the file.
    : >"$work/host.out"
    "$program" >"$work/host.out" 2>"$work/host.err" &
    host_pid=$!
    for _ in $(seq 100); do
        grep -q registered "$work/host.out" 2>/dev/null && break
        kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.err"; exit 1; }
        sleep 0.1
    done
    dump=$("$prefix/bin/dumpsys" OrvexaService --version)
    [ "$dump" = "WEXL version: 1.20" ] || { echo "$program: dump was: $dump"; exit 1; }
    rule=$("$prefix/bin/cmd" OrvexaService status | grep '^rule: ')
    [ "$rule" = "rule: 4" ] || { echo "$program: the status's rule was: $rule"; exit 1; }
    kill "$host_pid"
    wait "$host_pid" 2>/dev/null || true
    host_pid=
    echo "$program: served OrvexaService from the installed package"
done
