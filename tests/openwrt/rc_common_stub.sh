# Stand-in of /etc/rc.common with the procd and UCI shell helpers, for
# testing init scripts where no OpenWrt root exists: runs one action of a
# script and records, one line each, what the script asks of procd (and of
# killall). UCI files are read from $UCI_CONFIG_DIR; the record goes to
# $RECORD, each argument in <>.
#   sh rc_common_stub.sh SCRIPT start|stop|reload

record() {
	{
		printf '%s' "$1"
		shift
		for arg in "$@"; do
			printf ' <%s>' "$arg"
		done
		echo
	} >> "$RECORD"
}

procd_open_instance() { record open_instance "$@"; }
procd_set_param() { record set "$@"; }
procd_append_param() { record append "$@"; }
procd_close_instance() { record close_instance; }
procd_add_reload_trigger() { record reload_trigger "$@"; }
killall() { record killall "$@"; }

config_load() {
	UCI_FILE=$UCI_CONFIG_DIR/$1
}

# config_get VAR SECTION OPTION [DEFAULT]: an option that is missing or
# empty gives the default, as in OpenWrt.
config_get() {
	_value=$(awk -v section="$2" -v option="$3" '
		function unquote(v) {
			if (v ~ /^\047.*\047$/ || v ~ /^".*"$/) v = substr(v, 2, length(v) - 2)
			return v
		}
		$1 == "config" { current = unquote($3) }
		$1 == "option" && current == section && $2 == option {
			v = $0
			sub(/^[ \t]*option[ \t]+[^ \t]+[ \t]+/, "", v)
			value = unquote(v)
		}
		END { print value }
	' "$UCI_FILE" 2>/dev/null)
	eval "$1=\${_value:-\${4-}}"
}

config_get_bool() {
	config_get "$@"
	eval "_value=\$$1"
	case $_value in
		1|on|true|yes|enabled) eval "$1=1" ;;
		0|off|false|no|disabled) eval "$1=0" ;;
		*) eval "$1=\${4:-0}" ;;
	esac
}

. "$1"
case $2 in
	start|reload)
		start_service
		if command -v service_triggers >/dev/null 2>&1; then
			service_triggers
		fi
		;;
	stop)
		if command -v stop_service >/dev/null 2>&1; then
			stop_service
		fi
		;;
esac
