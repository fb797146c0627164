// The selection debug dump that qon writes (one CSV record set per
// selection) read back: the last selection of a band as one entry per
// candidate channel. The file comes from another program and may be cut
// off mid-write or come from another version: every such case is an error
// with a message, never a guess.
#ifndef QONCTL_SELDUMP_H
#define QONCTL_SELDUMP_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

constexpr const char* QONCTL_DEFAULT_DUMP = "/tmp/qonseldebug.csv";

// A number the dump may leave out ("Not computed", "Not applicable", ...).
struct qonctl_dump_value {
    bool set = false;
    long value = 0;
};

struct qonctl_candidate {
    int channel = 0;
    std::string width;                 // as tried, "20", "40+", "80", ...
    qonctl_dump_value usability;       // final computed usability
    std::string reason_code;           // "NotRej", "PriExcl", ...; "Unknown" for a text of no known code
    std::string reason;                // the dump's words
    int reason_channel = 0;            // the related channel that caused the rejection, 0: none named
    long obss_primary = 0;             // OBSS APs with their primary on the candidate
    long obss_span = 0;                // ... on the other channels of its span
    qonctl_dump_value noise_floor;     // dBm
    qonctl_dump_value nf_threshold;    // dBm
    qonctl_dump_value free_time;       // measured usability before penalties (0..65535)
    std::vector<std::pair<std::string, bool>> spectral;   // "CW", "MWO", "FHSS" where the dump has a verdict
    bool best = false;

    bool rejected() const { return reason_code != "NotRej"; }
};

struct qonctl_selection {
    unsigned long record_set = 0;
    std::string band;                  // "2.4 GHz", "5 GHz", "6 GHz"
    std::string phy;
    std::string width;
    std::vector<qonctl_candidate> candidates;   // in the dump's order
};

// The band's name in the dump for a band code (0, 1, 2).
const char* qonctl_dump_band_name(int band);

// Told now and then while a dump is read: bytes read of the file's size.
using qonctl_read_progress = std::function<void(size_t done, size_t total)>;

// Reads `path` and fills `out` with the last selection of `band`.
// False with a message in *err when the file cannot be read, is not a
// dump of this version, is cut off, or holds no selection of the band.
bool qonctl_read_selection(const std::string& path, int band, qonctl_selection* out, std::string* err,
                           const qonctl_read_progress& progress = {});

#endif
