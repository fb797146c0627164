#!/bin/sh
# The init scripts of openwrt/ run against the procd stand-in: for each
# case, the configuration it starts from and what the script must ask procd
# for (command line word by word, respawn, files that restart it, reload
# triggers). Ends with a "N passed, N failed" line.
#   init_scripts_test.sh OPENWRT_PACKAGE_DIR
set -u
files=$1/files
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME SCRIPT ACTION EXPECTED: runs the action with the configuration
# in $work/config and compares the record.
check() {
	: > "$work/record"
	RECORD=$work/record UCI_CONFIG_DIR=$work/config \
		sh "$here/rc_common_stub.sh" "$files/$2" "$3" 2> "$work/stderr"
	if [ "$(cat "$work/record")" = "$4" ]; then
		passed=$((passed + 1))
	else
		failed=$((failed + 1))
		echo "FAIL: $1"
		echo "expected:"
		echo "$4"
		echo "recorded:"
		cat "$work/record"
		cat "$work/stderr"
	fi
}

# config PACKAGE: the packaged default configuration, or stdin with "-".
config() {
	rm -rf "$work/config"
	mkdir -p "$work/config"
	if [ "${2:-}" = - ]; then
		cat > "$work/config/$1"
	else
		cp "$files/$1.config" "$work/config/$1"
	fi
}

check "qon runs in the foreground, restarted, with its file" qon.init start "\
open_instance
set <command> </usr/sbin/qon>
set <file> </etc/orv/qon.conf>
set <respawn>
set <stdout> <1>
set <stderr> <1>
close_instance"

check "zeqstaroam follows the wireless configuration" zeqstaroam.init start "\
open_instance
set <command> </usr/sbin/zeqstaroam>
set <file> </etc/config/wireless>
set <respawn>
close_instance
reload_trigger <wireless>"

config zeqac - <<'CONF'
config zeqac 'main'
	option id 'a1b2c3d4e5f6'
	option broker "broker.lan; reboot"
	option port '8883'
CONF
check "zeqac gets id, broker and port as single words" zeqac.init start "\
open_instance
set <command> </usr/sbin/zeqac> <-i> <a1b2c3d4e5f6> <-b> <broker.lan; reboot> <-p> <8883> <-l> <3>
set <file> </etc/zeqac.conf>
set <respawn>
close_instance
reload_trigger <zeqac>"

config zeqac - <<'CONF'
config zeqac 'main'
	option enabled '0'
	option id 'a1b2c3d4e5f6'
CONF
check "a disabled zeqac is not started" zeqac.init start "\
reload_trigger <zeqac>"

config zeqdis
check "zeqdis serves on br-lan by default" zeqdis.init start "\
open_instance
set <command> </usr/sbin/zeqdis> <-i> <br-lan>
append <command> <-f> <0>
close_instance"

config zeqdis - <<'CONF'
config zeqdis 'main'
	option role 'client'
	option interface 'lan0'
	option proto 'web'
	option port '80'
	option force '1'
CONF
check "zeqdis client with every answer value" zeqdis.init start "\
open_instance
set <command> </usr/sbin/zeqdis> <-i> <lan0>
append <command> <-c>
append <command> <-P> <web>
append <command> <-p> <80>
append <command> <-f> <1>
close_instance"

check "zeqdis detaches, so stop ends it by name" zeqdis.init stop "\
killall <zeqdis>"

# The packaged zeqac configuration has no id: it comes from br-lan's
# address, or the script refuses to start without one.
config zeqac
if [ -r /sys/class/net/br-lan/address ]; then
	id=$(tr -d ':' < /sys/class/net/br-lan/address)
	check "zeqac takes its id from br-lan" zeqac.init start "\
open_instance
set <command> </usr/sbin/zeqac> <-i> <$id> <-b> <localhost> <-p> <1883> <-l> <3>
set <file> </etc/zeqac.conf>
set <respawn>
close_instance
reload_trigger <zeqac>"
else
	check "zeqac without an id and without br-lan is not started" zeqac.init start "\
reload_trigger <zeqac>"
	if ! grep -q "no client id" "$work/stderr"; then
		failed=$((failed + 1))
		echo "FAIL: zeqac without an id says why"
	fi
fi

echo "openwrt: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
