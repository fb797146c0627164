// The scene of the scan-and-select benchmark, shared with the test that
// holds its results, dump and log lines fixed: one 5 GHz radio against an
// in-process driver that answers the wireless-extensions scan of a busy
// neighbourhood.
#ifndef SCAN_SELECT_SCENE_H
#define SCAN_SELECT_SCENE_H

#include "fake_driver.h"
#include "qon_types.h"

class scan_select_scene {
public:
    // Sets the daemon's defaults and the radio up and installs the driver.
    scan_select_scene();
    ~scan_select_scene();
    scan_select_scene(const scan_select_scene&) = delete;
    scan_select_scene& operator=(const scan_select_scene&) = delete;

    // One scan-and-select as the scanner thread runs it (80 MHz asked for);
    // returns its status.
    int run();
    QON_INFO_T* pqon() const { return pqon_; }

private:
    QON_INFO_T* pqon_;
    char radio_[17] = "wifi0";
    fake_driver drv_;
};

#endif
