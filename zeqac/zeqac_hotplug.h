// Tells the system that the broker connection came up or went down:
// "hotplug-call zeqac" with ACTION=online or ACTION=offline, not waited for.
#ifndef ZEQAC_HOTPLUG_H
#define ZEQAC_HOTPLUG_H

// action is "online" or "offline".
void zeqac_hotplug(const char* action);

#endif
