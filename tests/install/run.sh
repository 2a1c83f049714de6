#!/usr/bin/env bash
# Installs the build to a temporary prefix, builds the consumer example of docs/building.md (a
# host program and a reporter in C) against the installed package with find_package and once more
# with pkg-config, runs the host on a temporary device and service directory, asks it for its
# dump with the installed dumpsys and sends it an event from the reporter.
# usage: run.sh BUILD_DIR CXX_COMPILER "CXX_FLAGS" "LINKER_FLAGS" C_COMPILER "C_FLAGS"
set -euo pipefail
build=$1 cxx=$2 cxxflags=$3 ldflags=$4 cc=$5 cflags=$6
here=$(cd "$(dirname "$0")" && pwd)
page=docs/building.md
page_path=$here/../../$page
# A sanitized liboxa.so needs the sanitizers' C++ runtime (and so the C++ library), which clang
# links into a C program only when asked; an unsanitized build, as a consumer's, needs none.
c_sanitizer_libs=
case $ldflags in
    *-fsanitize=*) c_sanitizer_libs="-fsanitize-link-c++-runtime -lstdc++" ;;
esac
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
check_runpaths "$build"/bin/* "$build"/lib/*.so* "$build"/lib/liboxa/*.so*

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; exit 1; }
for f in lib/liboxa.so lib/pkgconfig/liboxa.pc lib/cmake/liboxa/liboxaConfig.cmake \
         include/liboxa/OrvexaService.h include/liboxa/SceneKnowledgeProvider.h \
         lib/liboxa/libbinder.so bin/orvexa-host bin/skp-notify bin/dumpsys bin/cmd \
         bin/oxa-replay bin/oxa-tune bin/service; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The stand-ins live in the private folder only: lib/ holds liboxa.so alone.
for f in "$build"/lib/liboxa/*.so; do
    [ -e "$prefix/lib/liboxa/${f##*/}" ] || { echo "not installed in lib/liboxa: ${f##*/}"; exit 1; }
done
for f in "$prefix"/lib/*.so*; do
    case ${f##*/} in
        liboxa.so | liboxa.so.*) ;;
        *) echo "installed beside the system's libraries: $f"; exit 1 ;;
    esac
done

check_runpaths "$prefix"/bin/* "$prefix"/lib/*.so* "$prefix"/lib/liboxa/*.so*
# Every program the build makes is installed, and runs from the prefix.
for f in "$build"/bin/*; do
    case ${f##*/} in
        *_* | oxa-bench* | oxa-stress*) continue ;;  # tests, benchmarks, stress tools
    esac
    [ -x "$prefix/bin/${f##*/}" ] || { echo "not installed: bin/${f##*/}"; exit 1; }
done
for program in oxa-replay oxa-tune; do
    out=$("$prefix/bin/$program" --version) || { echo "bin/$program: $out"; exit 1; }
done

# The page's example, each file from the fenced block after its "<!-- install-test: NAME -->".
example=$work/example
mkdir "$example"
awk -v dir="$example" '
    /^<!-- install-test: [^ ]+ -->$/ { name = $3; next }
    name != "" && /^```/ { if (open) { open = 0; name = "" } else { open = 1 } next }
    open { print > (dir "/" name) }
' "$page_path"
for f in CMakeLists.txt main.cpp reporter.c; do
    [ -s "$example/$f" ] || { echo "$page has no install-test block for $f"; exit 1; }
done

cmake -S "$example" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_C_STANDARD_LIBRARIES="$c_sanitizer_libs" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
pc() { PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config "$@" liboxa; }
# shellcheck disable=SC2046
"$cxx" -std=c++17 $cxxflags "$example/main.cpp" -o "$work/hostprog-pc" $(pc --cflags --libs) $ldflags
# The C header compiles as C, with every warning, and its names are the service's values.
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror $cflags -c "$example/reporter.c" \
    -o "$work/reporter.o" $(pc --cflags)
# shellcheck disable=SC2046
"$cc" $cflags "$work/reporter.o" -o "$work/reporter-pc" $(pc --libs) $ldflags $c_sanitizer_libs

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

# Only the public headers are on a consumer's include path: the service's own (its gate, its
# pause, its lock annotations), compat's helpers and the vendor interfaces are not, by either
# name. The public ones still compile, which the example above has shown.
for header in EnableGate.h SamplingPause.h OxaThreadAnnotations.h LastGpuSample.h \
    PackageOverrides.h liboxa/PackageOverrides.h \
    liboxa/EnableGate.h liboxa/SamplingPause.h liboxa/OxaThreadAnnotations.h \
    liboxa/compat/binder/Parcel.h compat/utils/Mutex.h oxa_host/Paths.h log/log_sink.h \
    android-base/unique_fd.h platform/kel.h liboxa/platform/DevicePath.h; do
    printf '#include <%s>\n' "$header" >"$work/private.cpp"
    # Found outside the prefix (the platform's own libbase, under the platform preset), a
    # header is the system's, not the package's to keep off the path.
    # shellcheck disable=SC2046
    if deps=$("$cxx" -std=c++17 $cxxflags -M "$work/private.cpp" $(pc --cflags) 2>/dev/null) &&
        ! grep -qF "$prefix/" <<<"$deps"; then
        continue
    fi
    # shellcheck disable=SC2046
    if "$cxx" -std=c++17 $cxxflags -c "$work/private.cpp" -o "$work/private.o" \
        $(pc --cflags) 2>/dev/null; then
        echo "a consumer can include <$header>, which is not a public header"
        exit 1
    fi
done
[ ! -e "$prefix/include/liboxa/compat" ] || { echo "compat's headers installed as public"; exit 1; }

export OXA_BINDER_DIR=$work/binder OXA_DEVICE_ROOT=$work/device
# The page's preparation of the device, without its last two lines (the programs, which
# this script starts itself): a host on it logs neither a missing platform nor failed samples.
[ -s "$example/prepare-device.sh" ] || { echo "$page has no install-test block for prepare-device.sh"; exit 1; }
grep -v '^\./' "$example/prepare-device.sh" >"$work/prepare.sh"
bash -e "$work/prepare.sh"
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
    for reporter in "$work/consumer/reporter" "$work/reporter-pc"; do
        : >"$work/reporter.err"
        "$reporter" 2>"$work/reporter.err" || { cat "$work/reporter.err"; exit 1; }
        grep -q 'notifyChange(0, 1, 0)' "$work/reporter.err" ||
            { echo "$reporter did not call notifyChange(HWC, GAME_SCENE):"; cat "$work/reporter.err"; exit 1; }
    done
    kill "$host_pid"
    wait "$host_pid" 2>/dev/null || true
    host_pid=
    for unprepared in "platform: , " "Error on query KEL info"; do
        if grep -q "$unprepared" "$work/host.err"; then
            echo "$program on the prepared device of $page logged \"$unprepared\":"
            cat "$work/host.err"
            exit 1
        fi
    done
    echo "$program: served OrvexaService from the installed package"
done
