/*
 * Explains a channel selection read from a dump, as a table, as JSON or as a chart file. Both
 * commands first fill a qonctl_selection through read_dump and stop if that fails; the selection
 * is then only read. qonctl_judge works out from the candidates why the marked one won, and the
 * table, the JSON and the chart all take their verdict from it. A channel number of 0 stands for
 * "none" throughout.
 */
#include "qonctl_explain.h"

#include <json-c/json.h>

#include "qonctl_print.h"
#include "qonctl_progress.h"

namespace {

constexpr long USABILITY_MAX = 65535;

// The band has to be checked too, since 6 GHz reuses the same channel numbers.
bool is_unii3(const qonctl_selection& sel, int chan)
{
    return sel.band == "5 GHz" && chan >= 149 && chan <= 177;
}

// For display: an unset usability shows as "-", so it can be told from a real 0.
std::string usability_text(const qonctl_candidate& c)
{
    return c.usability.set ? std::to_string(c.usability.value) : "-";
}

// For comparison: an unset usability counts as 0, so it never beats a positive one.
long usability_of(const qonctl_candidate& c)
{
    return c.usability.set ? c.usability.value : 0;
}

std::string dbm_text(const qonctl_dump_value& v)
{
    return v.set ? std::to_string(v.value) : "-";
}

// The share of air time others used, from the measured free time.
std::string load_text(const qonctl_candidate& c)
{
    if (!c.free_time.set) {
        return "-";
    }
    // Clamping keeps the result between 0% and 100%. Adding half the divisor rounds the free share
    // to the nearest percent: 16384 free is 25%, so the load is 75%.
    long free_time = c.free_time.value < 0 ? 0 : (c.free_time.value > USABILITY_MAX ? USABILITY_MAX : c.free_time.value);
    return std::to_string(100 - (free_time * 100 + USABILITY_MAX / 2) / USABILITY_MAX) + "%";
}

// Lists the names of the detectors that found something, separated by commas. With no hits,
// "clean" means there were results and none was positive, while "-" means there were no results at
// all.
std::string spectral_text(const qonctl_candidate& c)
{
    std::string out;
    for (const auto& [name, found] : c.spectral) {
        if (found) {
            out += (out.empty() ? "" : ",") + name;
        }
    }
    if (out.empty()) {
        return c.spectral.empty() ? "-" : "clean";
    }
    return out;
}

std::string channel_words(int chan)
{
    return "channel " + std::to_string(chan);
}

}  // namespace

// Gives the table, the JSON and the chart tooltips the same wording. A reason_channel of 0 adds
// nothing; 36 adds " (channel 36)".
std::string qonctl_reason_words(const qonctl_candidate& c)
{
    if (!c.rejected()) {
        return "usable";
    }
    std::string words = c.reason;
    if (c.reason_channel != 0) {
        words += " (" + channel_words(c.reason_channel) + ")";
    }
    return words;
}

// Infers the reason from the finished selection: the dump marks the winner, and this compares it
// with the best other candidate that was not rejected. The order of the branches matters, as each
// one relies on the earlier ones having failed.
qonctl_verdict qonctl_judge(const qonctl_selection& sel)
{
    qonctl_verdict v;
    const qonctl_candidate* winner = nullptr;
    const qonctl_candidate* runner = nullptr;
    bool winner_first = true;   // the winner stands before the runner-up in the dump
    for (const qonctl_candidate& c : sel.candidates) {
        if (c.best) {
            winner = &c;
        } else if (!c.rejected() && (runner == nullptr || usability_of(c) > usability_of(*runner))) {
            // The strict comparison keeps the earliest of equally usable candidates as runner-up.
            // winner_first has to be set anew with each new runner-up: if 36 and 40 tie and 40 is
            // the winner, 36 was met first and the flag ends up false.
            runner = &c;
            winner_first = winner != nullptr;
        }
    }
    // Returns before winner and runner_up are assigned; callers recognise the case by a winner of
    // 0.
    if (winner == nullptr) {
        v.kind = "none";
        v.text = runner == nullptr ? "no channel chosen: every candidate was rejected"
                                   : "no channel chosen among the candidates";
        return v;
    }
    v.winner = winner->channel;
    v.runner_up = runner ? runner->channel : 0;
    long wu = usability_of(*winner);
    // Has to come before the usability comparisons, because a rejected winner did not win by its
    // usability.
    if (winner->rejected()) {
        v.kind = "fallback";
        v.text = "fallback: every candidate was rejected, and " + channel_words(winner->channel) +
                 " was the first one open";
    } else if (runner == nullptr) {
        v.kind = "only_usable";
        v.text = "the only candidate not rejected";
    } else if (wu > usability_of(*runner)) {
        v.kind = "higher_usability";
        v.text = "higher usability: " + std::to_string(wu) + " against " + usability_text(*runner) + " on " +
                 channel_words(runner->channel);
    } else if (wu == usability_of(*runner) && winner_first) {
        // Order explains a tie only if the winner stands first. A winner that ties but stands
        // later falls through to the preferences below.
        v.kind = "tie_first_in_order";
        v.text = "same usability as " + channel_words(runner->channel) + " (" + std::to_string(wu) +
                 "), and first in channel order";
    } else if (is_unii3(sel, winner->channel) && !is_unii3(sel, runner->channel)) {
        // Reached when the winner has less usability than the runner-up, or the same but a later
        // place, and only the winner lies in U-NII-3.
        v.kind = "unii3_preference";
        v.text = "U-NII-3 preference: usability " + std::to_string(wu) + " within the allowed margin of " +
                 channel_words(runner->channel) + "'s " + usability_text(*runner);
    } else {
        // What remains by elimination: usability, order and U-NII-3 do not account for the choice.
        // The Tx power itself is not compared here.
        v.kind = "tx_power_preference";
        v.text = "Tx-power preference: usability " + std::to_string(wu) + " within the allowed margin of " +
                 channel_words(runner->channel) + "'s " + usability_text(*runner) + ", with more expected Tx power";
    }
    return v;
}

void qonctl_print_explain(FILE* out, const qonctl_selection& sel)
{
    fprintf(out, "%s selection (record set %lu): PHY %s, width %s MHz, %zu candidates\n", sel.band.c_str(),
            sel.record_set, sel.phy.c_str(), sel.width.c_str(), sel.candidates.size());
    // The column widths repeat those of the row format below, so the two must change together.
    fprintf(out, "%-4s  %-9s  %-5s  %-8s  %-4s  %-5s  %-4s  %-8s  %s\n", "CHAN", "USABILITY", "WIDTH", "APS PRI",
            "SPAN", "NF", "LOAD", "SPECTRAL", "VERDICT");
    for (const qonctl_candidate& c : sel.candidates) {
        fprintf(out, "%-4d  %-9s  %-5s  %-8ld  %-4ld  %-5s  %-4s  %-8s  %s%s\n", c.channel, usability_text(c).c_str(),
                c.width.c_str(), c.obss_primary, c.obss_span, dbm_text(c.noise_floor).c_str(), load_text(c).c_str(),
                spectral_text(c).c_str(), qonctl_reason_words(c).c_str(), c.best ? "  <- chosen" : "");
    }
    qonctl_verdict v = qonctl_judge(sel);
    if (v.winner != 0) {
        fprintf(out, "winner: channel %d: %s\n", v.winner, v.text.c_str());
    } else {
        fprintf(out, "winner: none: %s\n", v.text.c_str());
    }
}

namespace {

void add_value(json_object* o, const char* key, const qonctl_dump_value& v)
{
    // A null pointer becomes JSON null, which keeps an unset value distinct from 0.
    json_object_object_add(o, key, v.set ? json_object_new_int64(v.value) : nullptr);
}

// The caller owns the returned object. Each add hands the child over to its parent, so nothing is
// released here.
json_object* candidate_json(const qonctl_candidate& c)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "channel", json_object_new_int(c.channel));
    add_value(o, "usability", c.usability);
    json_object_object_add(o, "width", json_object_new_string(c.width.c_str()));
    json_object_object_add(o, "rejected", json_object_new_boolean(c.rejected()));
    json_object_object_add(o, "reason_code", json_object_new_string(c.reason_code.c_str()));
    // json-c copies the string, so the temporary may end with this statement.
    json_object_object_add(o, "reason", json_object_new_string(qonctl_reason_words(c).c_str()));
    json_object_object_add(o, "reason_channel", c.reason_channel ? json_object_new_int(c.reason_channel) : nullptr);
    json_object_object_add(o, "aps_on_primary", json_object_new_int64(c.obss_primary));
    json_object_object_add(o, "aps_in_span", json_object_new_int64(c.obss_span));
    add_value(o, "noise_floor_dbm", c.noise_floor);
    add_value(o, "noise_floor_threshold_dbm", c.nf_threshold);
    add_value(o, "free_time", c.free_time);
    json_object* spectral = json_object_new_object();
    for (const auto& [name, found] : c.spectral) {
        json_object_object_add(spectral, name.c_str(), json_object_new_boolean(found));
    }
    json_object_object_add(o, "spectral", spectral);
    json_object_object_add(o, "best", json_object_new_boolean(c.best));
    return o;
}

}  // namespace

// Prints the whole result as one line. Every child belongs to o, so the single put at the end
// frees the tree; the printed text belongs to o as well and must be written out before that.
void qonctl_print_explain_json(FILE* out, const qonctl_selection& sel)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "command", json_object_new_string("explain"));
    json_object_object_add(o, "band", json_object_new_string(sel.band.c_str()));
    json_object_object_add(o, "record_set", json_object_new_int64(static_cast<int64_t>(sel.record_set)));
    json_object_object_add(o, "phy", json_object_new_string(sel.phy.c_str()));
    json_object_object_add(o, "width", json_object_new_string(sel.width.c_str()));
    json_object* cands = json_object_new_array();
    for (const qonctl_candidate& c : sel.candidates) {
        json_object_array_add(cands, candidate_json(c));
    }
    json_object_object_add(o, "candidates", cands);
    qonctl_verdict v = qonctl_judge(sel);
    json_object* w = json_object_new_object();
    // The winner object is present even when no channel was chosen; its channel is then null and
    // "why" reads "none".
    json_object_object_add(w, "channel", v.winner ? json_object_new_int(v.winner) : nullptr);
    json_object_object_add(w, "runner_up", v.runner_up ? json_object_new_int(v.runner_up) : nullptr);
    json_object_object_add(w, "why", json_object_new_string(v.kind.c_str()));
    json_object_object_add(w, "text", json_object_new_string(v.text.c_str()));
    json_object_object_add(o, "winner", w);
    fprintf(out, "%s\n", json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    json_object_put(o);
}

namespace {

// A large dump takes seconds to read on a router: a terminal sees how far
// the reading got, and the line is gone before the result.
bool read_dump(const qonctl_local_args& args, qonctl_selection* sel)
{
    std::string err;
    bool read;
    {
        // The inner block destroys the progress object before an error message or the result is
        // printed. The callback holds a reference to it, so the reading has to finish inside the
        // block too.
        qonctl_progress progress(stderr, "reading " + args.dump, 0);
        progress.tick(0);
        read = qonctl_read_selection(args.dump, args.band, sel, &err, [&progress](size_t done, size_t total) {
            progress.tick(static_cast<int>(done * 100 / total));
        });
    }
    if (!read) {
        fprintf(stderr, "qonctl: %s\n", err.c_str());
        return false;
    }
    return true;
}

}  // namespace

int qonctl_explain_command(const qonctl_local_args& args)
{
    qonctl_selection sel;
    // read_dump has already reported the error, so only the exit code is left to return.
    if (!read_dump(args, &sel)) {
        return QONCTL_EXIT_FAILED;
    }
    if (args.json) {
        qonctl_print_explain_json(stdout, sel);
    } else {
        qonctl_print_explain(stdout, sel);
    }
    return 0;
}

int qonctl_chart_command(const qonctl_local_args& args)
{
    // Checked before the dump is read, so that a missing option is reported at once.
    if (args.output.empty()) {
        fprintf(stderr, "qonctl: chart needs -o FILE.svg\n");
        return QONCTL_EXIT_USAGE;
    }
    qonctl_selection sel;
    if (!read_dump(args, &sel)) {
        return QONCTL_EXIT_FAILED;
    }
    std::string svg = qonctl_chart_svg(sel);
    // Opening with "w" empties an existing file, so this waits until the dump has been read and
    // the SVG is complete.
    FILE* f = fopen(args.output.c_str(), "w");
    if (f == nullptr) {
        perror(("qonctl: " + args.output).c_str());
        return QONCTL_EXIT_FAILED;
    }
    bool ok = fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    // fclose stands first so that it runs even after a short write. Its result counts because
    // buffered data may reach the disk only now, and a full disk may show up only here.
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        perror(("qonctl: " + args.output).c_str());
        return QONCTL_EXIT_FAILED;
    }
    // With JSON requested, a successful run prints nothing to stdout; the file is the same either
    // way.
    if (!args.json) {
        printf("chart of %zu %s channels written to %s\n", sel.candidates.size(), sel.band.c_str(), args.output.c_str());
    }
    return 0;
}
