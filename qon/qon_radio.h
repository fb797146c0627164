// Radio and VAP discovery: the interface listings of sysfs, the name tests,
// the PHY-mode translation, and the set-up of one radio context per radio.
#ifndef QON_RADIO_H
#define QON_RADIO_H

#include <cstdint>

#include "qon_types.h"

// A growable list of 16-byte interface names.
struct QON_IFNAME_LISTING_T {
    char (*names)[QON_IFNAME_LEN];
    int capacity;
    int count;
};

constexpr int QON_LISTING_INITIAL = 120;
constexpr int QON_LISTING_STEP = 10;
constexpr int QON_LISTING_FULL = -12;

int qon_listing_init(QON_IFNAME_LISTING_T* listing);                 // 1 / 0
int qon_listing_add(QON_IFNAME_LISTING_T* listing, const char* name);  // 0, or QON_LISTING_FULL
int qon_listing_grow(QON_IFNAME_LISTING_T* listing);                 // 1 / 0
void qon_listing_free(QON_IFNAME_LISTING_T* listing);

// Name tests: "wifi" + digits; "orv" or "wlan" + digits (the first 15
// characters count).
int qon_is_radio_name(const char* name);
int qon_is_vap_name(const char* name);

// Listings of the sysfs interface directory: 1 / 0. The radio listing is
// initialised here; the VAP listing by the caller.
int qon_build_radio_listing(QON_IFNAME_LISTING_T* listing);
int qon_build_vap_listing(QON_IFNAME_LISTING_T* listing);

// 1 when the VAP's sysfs "parent" names exactly this radio.
int qon_is_vap_of_radio(const char* vapname, const char* radioname);

// *present = 1 when name is a current VAP of the context's radio; 0 only
// when the VAP listing cannot be built.
int qon_is_dev_ifname_present(QON_INFO_T* pqon, const char* name, int* present);

// The driver's PHY mode number (VAP parameter 316) as band, width and PHY
// standard; automatic and unknown modes give the INVALID values.
int32_t qon_get_radio_band(int mode);
int32_t qon_get_radio_channel_width(int mode);
int32_t qon_get_radio_phy_spec(int mode);

int qon_init_radio_iface(QON_INFO_T* pqon, const char* radio_ifname);     // 1 / 0
int qon_radio_init(QON_DEV_T* pdev, const char* radio_ifname, int index);  // 1 / 0
// Re-discovery after a link event: 1 / 0 (a failure is logged and the other
// radios are still refreshed).
int qon_configure_radio_iface(QON_DEV_T* pdev);

// Writes the external channel selection indication (VAP parameter 401).
int qon_set_ext_acs_indication(QON_DEV_T* pdev, const char* vap_ifname);    // 1 / 0
int qon_clear_ext_acs_indication(QON_DEV_T* pdev, const char* vap_ifname);  // 1 / 0

// SIOCGIFHWADDR of an interface: 1 / 0.
int qon_get_ifhwaddr(QON_DEV_T* pdev, const char* ifname, uint8_t* addr);

#endif
