// qonctl explain and chart: why qon chose the channel it chose, read from
// its selection dump. Neither talks to the daemon.
#ifndef QONCTL_EXPLAIN_H
#define QONCTL_EXPLAIN_H

#include <cstdio>
#include <string>

#include "qonctl_seldump.h"

struct qonctl_local_args {
    int band = 0;
    std::string dump = QONCTL_DEFAULT_DUMP;
    std::string output;   // chart: the SVG file
    bool json = false;
};

// Why the winner won: "higher_usability", "tie_first_in_order",
// "tx_power_preference", "unii3_preference", "only_usable", "fallback", or
// "none" when no channel was chosen.
struct qonctl_verdict {
    int winner = 0;       // 0: none
    int runner_up = 0;    // 0: none
    std::string kind;
    std::string text;
};

qonctl_verdict qonctl_judge(const qonctl_selection& sel);

// "usable", or the rejection in the dump's words with the channel that
// caused it where the dump names one.
std::string qonctl_reason_words(const qonctl_candidate& c);

void qonctl_print_explain(FILE* out, const qonctl_selection& sel);
void qonctl_print_explain_json(FILE* out, const qonctl_selection& sel);

// The bar chart of the selection as one SVG document.
std::string qonctl_chart_svg(const qonctl_selection& sel);

// The sub-commands; they return the exit status.
int qonctl_explain_command(const qonctl_local_args& args);
int qonctl_chart_command(const qonctl_local_args& args);

#endif
