#!/usr/bin/env bash
# Installs the Debian package into a fresh minimal Debian (a debootstrap
# chroot) and checks that it works there: the user and directories made by
# the package scripts, the gateway started as its unit starts it (user zarn,
# the unit's environment and gate.env, port 88 through the ambient
# capability) answering a query and a static file, a changed conffile kept
# on reinstall, removal and purge. Needs root, debootstrap and the Debian
# mirror; not part of the CTest suite.
#   tools/test-package.sh [PACKAGE.deb]     (default: build it)
# The base system is cached in $ZARN_FRESH_CACHE (default
# /var/tmp/zarn-fresh-bookworm.tar); each run unpacks a clean copy.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "test-package: run as root (chroot)" >&2; exit 2; }
deb="${1:-$(bash tools/build-package.sh | tail -1)}"
cache="${ZARN_FRESH_CACHE:-/var/tmp/zarn-fresh-bookworm.tar}"
mirror="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)"
mirror="${mirror:-http://deb.debian.org/debian}"

if [ ! -f "$cache" ]; then
  command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap; }
  base="$(mktemp -d)"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >/tmp/zarn-debootstrap.log 2>&1
  tar -C "$base" -cf "$cache" .
  rm -rf --one-file-system "$base"
fi

root="$(mktemp -d /tmp/zarn-fresh.XXXXXX)"
cleanup() {
  # Whatever still runs inside the fresh system (after a failed check).
  for link in /proc/[0-9]*/root; do
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && kill -KILL "$(basename "$(dirname "$link")")" 2>/dev/null
  done
  umount -l "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$cache"
chmod 0755 "$root"   # the system's root directory (mktemp makes it private)
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/zarn.deb"

cat >"$root/tmp/check.sh" <<'CHECK'
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# A Debian system has systemd (minbase lacks it); no service manager runs in
# the chroot, but systemctl enables units there.
apt-get install -y -qq --no-install-recommends systemd >/dev/null
apt-get install -y -qq /tmp/zarn.deb >/dev/null

echo "-- user and directories"
getent passwd zarn >/dev/null || fail "no user zarn"
[ "$(stat -c '%U:%G %a' /etc/zarn)" = "root:zarn 750" ] || fail "/etc/zarn: $(stat -c '%U:%G %a' /etc/zarn)"
[ "$(stat -c '%U:%G %a' /etc/zarn/gate.env)" = "root:zarn 640" ] || fail "gate.env ownership"
[ "$(stat -c '%U:%G' /var/lib/zarn)" = "zarn:zarn" ] || fail "/var/lib/zarn ownership"
[ -f /var/lib/zarn/web/index.html ] || fail "no web client in /var/lib/zarn/web"
[ -L /etc/systemd/system/multi-user.target.wants/zarn-gate.service ] || fail "zarn-gate.service not enabled"

echo "-- the services as their units start them"
unit_env() { sed -n 's/^Environment=//p' "/usr/lib/systemd/system/$1"; }
# The unit's User=zarn and AmbientCapabilities=CAP_NET_BIND_SERVICE.
as_zarn() { exec setpriv --reuid=zarn --regid=zarn --init-groups --inh-caps=+net_bind_service \
                         --ambient-caps=+net_bind_service "$@"; }
install -d -o zarn -g zarn -m 0750 /run/zarn
(
  export $(unit_env zarn-tmsim.service); set -a; . /etc/zarn/tmsim.env; set +a
  cd /var/lib/zarn && exec setpriv --reuid=zarn --regid=zarn --init-groups /usr/bin/zarn-tmsim $ZARN_TMSIM_OPTIONS
) >/tmp/tmsim.log 2>&1 &
sim=$!
for _ in $(seq 100); do [ -S /run/zarn/TMS ] && break; sleep 0.1; done
[ -S /run/zarn/TMS ] || fail "simulator socket missing: $(cat /tmp/tmsim.log)"
(
  export $(unit_env zarn-gate.service); set -a; . /etc/zarn/gate.env; set +a
  cd /var/lib/zarn && as_zarn /usr/bin/zarn-gate $ZARN_GATE_OPTIONS
) >/tmp/gate.log 2>&1 &
gate=$!
for _ in $(seq 100); do grep -q "HTTP сервер запущен, порт 88" /tmp/gate.log && break; sleep 0.1; done
get() {
  exec 3<>/dev/tcp/127.0.0.1/88
  printf 'GET %s HTTP/1.0\r\nHost: localhost\r\n\r\n' "$1" >&3
  cat <&3
  exec 3<&-
}
reply="$(get '/?query=%7B%22query%22:%22test%22%7D')"
grep -q '"ok":"1"' <<<"$reply" || fail "query: $reply $(cat /tmp/gate.log)"
status_of() { get "$1" | tr -d '\r' | sed -n '1p'; }   # reads the whole reply
[[ "$(status_of /)" == *" 200 "* ]] || fail "static file: $(status_of /)"
[[ "$(status_of '/?conf=export')" == *" 200 "* ]] || fail "configuration export: $(status_of '/?conf=export')"
kill -TERM $gate
wait $gate || fail "gateway exit status $?"
kill -TERM $sim
wait $sim || fail "simulator exit status $?"

echo "-- a changed conffile survives a reinstall"
echo "# changed by the administrator" >>/etc/zarn/gate.env
dpkg -i /tmp/zarn.deb >/dev/null
grep -q "changed by the administrator" /etc/zarn/gate.env || fail "gate.env replaced on reinstall"

echo "-- removal and purge"
dpkg -r zarn-http-gate >/dev/null
[ -f /etc/zarn/gate.env ] || fail "conffile removed before purge"
dpkg --purge zarn-http-gate >/dev/null
[ ! -e /etc/zarn/gate.env ] || fail "conffile left after purge"
[ -d /var/lib/zarn/web ] || fail "site content removed"
echo "package test passed"
CHECK
chroot "$root" /bin/bash /tmp/check.sh
