// The files zeqac uses. Each path can be moved by an environment variable,
// for packagers with another layout and for tests:
//   ZEQAC_CONF    credentials file   (/etc/zeqac.conf)
//   ZEQAPI        worker program     (/usr/sbin/zeqapi)
//   HOTPLUG_CALL  hotplug program    (/sbin/hotplug-call)
// An empty variable counts as unset.
#ifndef ZEQAC_PATHS_H
#define ZEQAC_PATHS_H

#define ZEQAC_CONF_PATH "/etc/zeqac.conf"
#define ZEQAC_ZEQAPI_PATH "/usr/sbin/zeqapi"
#define ZEQAC_HOTPLUG_CALL_PATH "/sbin/hotplug-call"

const char* zeqac_conf_path(void);
const char* zeqac_zeqapi_path(void);
const char* zeqac_hotplug_call_path(void);

#endif
