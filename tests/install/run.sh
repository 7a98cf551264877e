#!/usr/bin/env bash
# run.sh - installs a build of pelk into a fresh prefix, then builds small C
# and C++ programs against the installed package, once through
# find_package(pelk) and once through pkg-config, for both pelk and
# pelkdbg, and runs them. Exits non-zero on the first failure.
#
# Usage: tests/install/run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: run.sh BUILD_DIR SOURCE_DIR}
here="$src/tests/install"

fail() {
    echo "install test: $*" >&2
    exit 1
}

for tool in cmake pkg-config cc c++; do
    command -v "$tool" >/dev/null 2>&1 || fail "'$tool' is not installed; it is needed to build against the installed package"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelk-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

# A build with the sanitizers installs instrumented libraries; their users
# must be built the same way.
extra=""
if grep -q '^PELK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    extra="-fsanitize=address,undefined -fno-sanitize-recover=all"
fi

run_logged() { # name, command...
    local name=$1
    shift
    if ! "$@" >"$tmp/$name.log" 2>&1; then
        cat "$tmp/$name.log" >&2
        fail "$name failed: $*"
    fi
}

run_logged install cmake --install "$build" --prefix "$prefix"

# What the package must hold.
pcdir=$(dirname "$(find "$prefix" -name pelk.pc -print -quit)")
[ -n "$pcdir" ] && [ "$pcdir" != . ] || fail "pelk.pc was not installed"
libdir=$(dirname "$pcdir")
for f in "$prefix/include/pelk.h" "$libdir/libpelk.a" "$libdir/libpelkdbg.a" "$pcdir/pelk.pc" "$pcdir/pelkdbg.pc" \
    "$libdir/cmake/pelk/pelkConfig.cmake" "$libdir/cmake/pelk/pelkConfigVersion.cmake"; do
    [ -f "$f" ] || fail "missing from the installed package: ${f#$prefix/}"
done
for prog in linestore linereattach linestore-dbg linereattach-dbg pelkinfo; do
    [ -x "$prefix/bin/$prog" ] || fail "missing from the installed package: bin/$prog"
done
for page in linestore linereattach pelkinfo; do
    [ -n "$(find "$prefix" -path "*/man1/$page.1" -print -quit)" ] || fail "manual page $page.1 was not installed"
done
"$prefix/bin/pelkinfo" --help >/dev/null || fail "the installed pelkinfo does not run"

# Through find_package.
run_logged configure cmake -S "$here" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$extra" -DCMAKE_CXX_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra"
run_logged build cmake --build "$tmp/cmake-build"
for cfg in pelk pelkdbg; do
    for lang in c cxx; do
        run_logged "find_package-$lang-$cfg" "$tmp/cmake-build/${lang}_$cfg"
        echo "find_package $cfg: $(cat "$tmp/find_package-$lang-$cfg.log")"
    done
done

# The libraries need nothing of the C++ runtime (static-local guards,
# operator new, exception support), so that C programs link them as they are.
for cfg in pelk pelkdbg; do
    cxx_needs=$(nm -u "$libdir/lib$cfg.a" | grep -oE '__cxa_[a-z_]+|__gxx_[a-z_0-9]+|_Zn[wa][a-zA-Z0-9_]*|_Zd[la][a-zA-Z0-9_]*' |
        sort -u | tr '\n' ' ' || true)
    [ -z "$cxx_needs" ] || fail "lib$cfg.a needs the C++ runtime: $cxx_needs"
done

# A C-only project, whose link has no C++ runtime.
run_logged configure-c-only cmake -S "$here/c_only" -B "$tmp/c-only-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra"
run_logged build-c-only cmake --build "$tmp/c-only-build"
for cfg in pelk pelkdbg; do
    run_logged "c-only-$cfg" "$tmp/c-only-build/c_only_$cfg"
    echo "C-only project $cfg: $(cat "$tmp/c-only-$cfg.log")"
done

# Through pkg-config, with the plain compilers.
export PKG_CONFIG_PATH="$pcdir"
for cfg in pelk pelkdbg; do
    cflags=$(pkg-config --cflags "$cfg") || fail "pkg-config does not know $cfg"
    pc_prefix=$(pkg-config --variable=prefix "$cfg")
    [ "$(realpath -m "$pc_prefix")" = "$(realpath -m "$prefix")" ] ||
        fail "$cfg.pc names the prefix $pc_prefix, not $prefix where it was installed (it is not relocatable)"
    libs=$(pkg-config --libs "$cfg")
    # shellcheck disable=SC2086
    run_logged "cc-$cfg" cc $extra $cflags "$here/pelk_c.c" -o "$tmp/c_$cfg" $libs
    # shellcheck disable=SC2086
    run_logged "c++-$cfg" c++ $extra $cflags "$here/pelk_cxx.cc" -o "$tmp/cxx_$cfg" $libs
    for lang in c cxx; do
        run_logged "pkg-config-$lang-$cfg" "$tmp/${lang}_$cfg"
        echo "pkg-config $cfg: $(cat "$tmp/pkg-config-$lang-$cfg.log")"
    done
done
# A caller built for one configuration must not link with the other
# library: the release caller's inline locking would misread table handles,
# and the debug caller's checks would find no handle table.
mixed() { # caller's configuration, the symbol it needs, other library, compiler, source
    local out="$tmp/mixed-$1-$4"
    # shellcheck disable=SC2046,SC2086
    if "$4" $extra $(pkg-config --cflags "$1") "$here/$5" -o "$out" $(pkg-config --libs "$3") >"$out.log" 2>&1; then
        fail "a $4 caller built for $1 linked with $3"
    fi
    grep -q "$2" "$out.log" ||
        { cat "$out.log" >&2; fail "the link of a $4 caller built for $1 with $3 failed without naming $2"; }
}
for lang in "cc pelk_c.c" "c++ pelk_cxx.cc"; do
    # shellcheck disable=SC2086
    mixed pelk pelk_needs_the_release_library pelkdbg $lang
    # shellcheck disable=SC2086
    mixed pelkdbg pelk_needs_the_debug_library pelk $lang
done
echo "install test: passed"
