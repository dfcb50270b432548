#!/bin/sh
# Installs every Debian package the project needs; runs apt-get update only
# when something is missing, so repeated runs cost nothing.
set -eu

PACKAGES="
g++
make
cmake
ninja-build
pkg-config
libboost-filesystem-dev
libboost-system-dev
libboost-thread-dev
libboost-date-time-dev
libboost-locale-dev
libboost-dev
picojson-dev
libgtest-dev
googletest
clang
libclang-rt-14-dev
libfuse3-dev
fuse3
iproute2
util-linux
python3
python3-pytest
coreutils
snmpd
snmp
tshark
lprng
libsnmp-dev
zlib1g-dev
"

find_missing() {
    missing=""
    for package in $PACKAGES; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $package"
        fi
    done
}

find_missing
if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages:$missing; run as root to install them" >&2
    exit 1
fi

# Two checkouts set up at once on one machine: the second would fail at once
# on dpkg's lock, and the first one's policy file below could be removed
# under the other's install. One installs; the other waits, then finds
# nothing missing.
mkdir -p /run/lock
exec 9>/run/lock/orvik-install-deps.lock
flock 9
find_missing
if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive

# snmpd and lprng come with daemons of their own; the test rig starts its own
# in namespaces, so the packages' daemons must not start (or stay running)
# on the machine. A machine that already refuses service starts keeps its own
# policy; otherwise one is put in place for the install only.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
fi

apt-get -o DPkg::Lock::Timeout=600 update
# shellcheck disable=SC2086
apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $missing

# Init systems that ignore the policy file (systemd) may have started them.
for service in snmpd lprng; do
    if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
        systemctl disable --now "$service" >/dev/null 2>&1 || true
    fi
done
