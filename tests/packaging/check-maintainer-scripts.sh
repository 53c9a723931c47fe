#!/usr/bin/env bash
# Runs korvex-tools' maintainer scripts as dpkg runs them, with stand-ins for systemctl,
# deb-systemd-helper and deb-systemd-invoke that log their calls, and checks what each dpkg
# action asks of systemd: on a first install no instance is enabled, started or restarted; an
# upgrade restarts the running ones; removal stops them; where systemd does not run (a
# chroot, DPKG_ROOT) only deb-systemd-helper's state is kept. check-package.sh checks that the
# package carries these very scripts.
# Usage: check-maintainer-scripts.sh DEBIAN_DIR SCRATCH_DIR
set -euo pipefail

debian=$1
scratch=$2

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/running/run/systemd/system"

# One stand-in under the three names.
cat >"$scratch/bin/stand-in" <<'EOF'
#!/bin/sh
echo "${0##*/} $*" >>"$CALLS"
EOF
chmod +x "$scratch/bin/stand-in"
for name in systemctl deb-systemd-helper deb-systemd-invoke; do
    ln -s stand-in "$scratch/bin/$name"
done

# systemd tells that it runs by /run/systemd/system. Each script gets a copy that looks in a
# folder of the scratch dir instead, which exists while "systemd runs".
guard='[ -d /run/systemd/system ]'
for script in postinst prerm postrm; do
    source="$debian/korvex-tools.$script"
    sh -n "$source" || fail "$script: sh -n finds a syntax error"
    grep -qF "$guard" "$source" || fail "$script does not test $guard"
    for state in running stopped; do
        sed "s|/run/systemd/system|$scratch/$state/run/systemd/system|g" "$source" \
            >"$scratch/$script.$state"
        chmod +x "$scratch/$script.$state"
    done
done

# Each case: the script with dpkg's arguments, whether systemd runs, extra environment, and
# the calls it must make in order ("; " between them; none: empty).
cases=(
    'postinst configure|running||deb-systemd-helper update-state korvexd@.service; systemctl --system daemon-reload'
    'postinst configure 1.0.0-1|running||deb-systemd-helper update-state korvexd@.service; systemctl --system daemon-reload; deb-systemd-invoke try-restart korvexd@*.service'
    'postinst abort-upgrade 1.0.0-2|running||deb-systemd-helper update-state korvexd@.service; systemctl --system daemon-reload; deb-systemd-invoke try-restart korvexd@*.service'
    'postinst configure 1.0.0-1|stopped||deb-systemd-helper update-state korvexd@.service'
    'postinst configure 1.0.0-1|running|DPKG_ROOT=/srv/image|deb-systemd-helper update-state korvexd@.service'
    'postinst configure|stopped|PATH=/nonexistent|'
    'prerm remove|running||deb-systemd-invoke stop korvexd@*.service'
    'prerm upgrade 1.0.0-2|running||'
    'prerm remove|stopped||'
    'prerm remove|running|DPKG_ROOT=/srv/image|'
    'postrm remove|running||systemctl --system daemon-reload'
    'postrm remove|stopped||'
    'postrm purge|stopped||deb-systemd-helper purge korvexd@.service'
    'postrm upgrade 1.0.0-2|running||'
)
for entry in "${cases[@]}"; do
    IFS='|' read -r command state environment expected <<<"$entry"
    read -ra words <<<"$command"
    calls="$scratch/calls"
    : >"$calls"
    extra=()
    [ -z "$environment" ] || extra=("$environment")
    status=0
    env -i CALLS="$calls" PATH="$scratch/bin:/usr/bin:/bin" "${extra[@]}" \
        "$scratch/${words[0]}.$state" "${words[@]:1}" >"$scratch/out" 2>&1 ||
        status=$?
    label="$command (systemd $state${environment:+, $environment})"
    [ "$status" = 0 ] || fail "$label ended with status $status: $(cat "$scratch/out")"
    actual=$(paste -sd ';' "$calls" | sed 's/;/; /g')
    [ "$actual" = "$expected" ] || fail "$label made the calls '$actual', not '$expected'"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "maintainer script checks passed"
