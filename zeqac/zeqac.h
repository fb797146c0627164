// zeqac: connects the device to an MQTT broker and bridges it with the
// local bus, worker processes and hotplug.
#ifndef ZEQAC_H
#define ZEQAC_H

// The whole program: options, credentials, daemonising, the event loop.
// Returns the exit status.
int zeqac_main(int argc, char** argv);

#endif
