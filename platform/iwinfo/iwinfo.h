// What a station (client) interface sees of its access point: BSSID,
// frequency, SSID and signal, read from the Wi-Fi driver over nl80211
// through the driver seam (so the simulator answers when WIFISIM_DIR is
// set).
//
// A handle is opened for one interface, asked what is needed and closed;
// every read is a fresh request to the driver:
//   - BSSID: the BSS that the scan results mark as associated;
//   - frequency and SSID: the interface's own record (GET_INTERFACE);
//   - signal: the interface's station entry of its access point
//     (GET_STATION).
#ifndef PLATFORM_IWINFO_H
#define PLATFORM_IWINFO_H

#include <memory>
#include <string>

struct iwinfo_handle;

// Opens the nl80211 view of a wireless interface. nullptr when the name is
// no valid interface name, the driver has no such interface or cannot be
// reached.
iwinfo_handle* iwinfo_open(const char* ifname);
void iwinfo_close(iwinfo_handle* h);

struct iwinfo_closer {
    void operator()(iwinfo_handle* h) const { iwinfo_close(h); }
};
using iwinfo_ptr = std::unique_ptr<iwinfo_handle, iwinfo_closer>;

// Each read returns 0 on success or -1 when the driver does not answer or
// does not report the value.

// "aa:bb:cc:dd:ee:ff" in lower case; "00:00:00:00:00:00" when the interface
// is not associated.
int iwinfo_bssid(iwinfo_handle* h, std::string* bssid);
// The operating frequency in MHz.
int iwinfo_frequency(iwinfo_handle* h, int* mhz);
// The SSID as the air carries it: up to 32 bytes, any byte values.
int iwinfo_ssid(iwinfo_handle* h, std::string* ssid);
// The signal of the access point in dBm.
int iwinfo_signal(iwinfo_handle* h, int* dbm);

#endif
