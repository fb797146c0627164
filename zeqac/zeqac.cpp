/*
 * Brings the agent's parts up in dependency order, runs the event loop and takes them down again.
 * The registry is a local of zeqac_main whose address both the MQTT and the bus side keep, so it
 * has to outlive their stop calls. The loop is initialised before either side starts, since the
 * MQTT side sets a timer on it at once.
 */
#include "zeqac.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libubox/uloop.h>
}

#include "daemon.h"
#include "zeqac_bus.h"
#include "zeqac_credentials.h"
#include "zeqac_log.h"
#include "zeqac_mqtt.h"
#include "zeqac_options.h"
#include "zeqac_paths.h"
#include "zeqac_registry.h"
#include "zeqac_worker.h"

namespace {

// With SIGPIPE ignored, writing to a closed socket fails with EPIPE instead of ending the process.
void ignore_sigpipe()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace

int zeqac_main(int argc, char** argv)
{
    zeqac_options opts;
    int status = zeqac_parse_options(argc, argv, &opts);
    if (status != ZEQAC_OPTIONS_RUN) {
        return status;
    }
    zeqac_credentials creds;
    std::string error;
    // Loaded before the detach, so a bad file still shows on the caller's stderr and in the exit
    // status.
    if (!zeqac_load_credentials(zeqac_conf_path(), opts.client_id, &creds, &error)) {
        fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    if (opts.daemonize) {
        daemon_detach();
    }
    zeqac_log_set_level(opts.level);
    zeqac_log_open(opts.use_stderr);
    ignore_sigpipe();
    if (uloop_init() != 0) {
        perror("zeqac: event loop");
        return 1;
    }
    zeqac_registry registry;
    zeqac_mqtt_start(zeqac_mqtt_settings{opts.broker, opts.port, opts.client_id, creds}, &registry);
    zeqac_bus_start(&registry);

    // SIGTERM (and SIGINT) end the loop.
    int sig = uloop_run();
    if (sig != 0) {
        zeqac_log(0, "recv %d signal", sig);
    }
    zeqac_mqtt_stop();
    zeqac_bus_stop();
    zeqac_worker_stop_all();
    zeqac_log_close();
    uloop_done();
    return 0;
}
