// The selection as a bar chart: one bar per candidate, its height the
// usability, its colour the rejection reason; the winner is outlined and
// labelled, the neighbour counts stand under the axis. Sized by a viewBox
// so it scales to a phone's width.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "qonctl_explain.h"

namespace {

// Being a double, it makes the scaling in bar_height a floating-point division; the tenths survive
// into the SVG coordinates.
constexpr double USABILITY_MAX = 65535.0;
constexpr int PLOT_HEIGHT = 240;
constexpr int BAR_WIDTH = 26;
constexpr int BAR_GAP = 10;
constexpr int LEFT = 64;
constexpr int TOP = 56;
constexpr int STUB = 6;   // a rejected bar's height, so its colour shows
constexpr int LEGEND_LINE = 22;

// One colour with the reason codes that share it. Aggregate initialisation leaves unused slots of
// codes null, so a reader has to test for null before comparing.
struct reason_colour {
    const char* codes[7];
    const char* colour;
};

// Rejections coloured by what caused them.
const reason_colour COLOURS[] = {
    {{"NotRej"}, "#2e7d32"},
    {{"PriExcl", "BndExcl", "OvlExcl"}, "#757575"},
    {{"PriIncap"}, "#bdbdbd"},
    {{"PriOnSec20", "PriOnSec40", "BndOnPri20", "Sec20Taken", "Sec40Taken", "OvlOnPri20"}, "#ef6c00"},
    {{"PriETSI", "BndETSI"}, "#6a1b9a"},
    {{"PriCW", "BndCW"}, "#c62828"},
    {{"PriOCAC", "BndOCAC"}, "#1565c0"},
};
// No row of the table uses black, so a code that is missing there stands out in the chart.
const char* const UNKNOWN_COLOUR = "#000000";

// Compares the whole code, case included. The result points to a string literal, so it stays valid
// and can go straight to a %s.
const char* colour_of(const std::string& code)
{
    for (const reason_colour& rc : COLOURS) {
        for (const char* c : rc.codes) {
            if (c != nullptr && code == c) {
                return rc.colour;
            }
        }
    }
    return UNKNOWN_COLOUR;
}

// Text for an SVG text node or attribute.
std::string escaped(const std::string& text)
{
    // The result is built in a separate string, so the ampersand of an inserted entity is not
    // escaped again. Apostrophes pass unchanged, which means attribute values must stand in double
    // quotes.
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

// The separate declaration carries the attribute that lets the compiler check the arguments
// against the format.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The measuring call uses up ap, so the writing call needs its own copy, taken beforehand.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        // The extra byte is for the terminating null, which lands on the one std::string keeps
        // behind its last character. Without it the last character would be cut off.
        vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

// Usable bars scale linearly: 65535 gives 240, 13107 gives 48 and an unset usability gives 0. A
// rejected bar is a stub whatever its usability, so a usable bar below about 1638 is even shorter
// than a rejected one.
double bar_height(const qonctl_candidate& c)
{
    if (c.rejected()) {
        return STUB;
    }
    long u = c.usability.set ? c.usability.value : 0;
    u = u < 0 ? 0 : (u > 65535 ? 65535 : u);
    return static_cast<double>(u) * PLOT_HEIGHT / USABILITY_MAX;
}

// The reasons present, each once, in the order of first appearance.
std::vector<const qonctl_candidate*> legend_entries(const qonctl_selection& sel)
{
    // The pointers lead into sel.candidates, so the selection must outlive the result unchanged.
    // Entries are told apart by reason text, and the first candidate with a given text also
    // supplies the legend colour.
    std::vector<const qonctl_candidate*> out;
    for (const qonctl_candidate& c : sel.candidates) {
        bool seen = false;
        for (const qonctl_candidate* e : out) {
            seen = seen || e->reason == c.reason;
        }
        if (!seen) {
            out.push_back(&c);
        }
    }
    return out;
}

}  // namespace

std::string qonctl_chart_svg(const qonctl_selection& sel)
{
    int n = static_cast<int>(sel.candidates.size());
    int plot_width = n * (BAR_WIDTH + BAR_GAP) + BAR_GAP;
    int width = LEFT + plot_width + 20;
    // The minimum applies up to 7 candidates (64 + 262 + 20 = 346); 8 already need 382.
    width = width < 360 ? 360 : width;
    int axis_y = TOP + PLOT_HEIGHT;
    std::vector<const qonctl_candidate*> legend = legend_entries(sel);
    int legend_y = axis_y + 60;
    // The axis lies at 296 and the legend starts at 356, so three reasons give 356 + 66 + 40 =
    // 462.
    int height = legend_y + static_cast<int>(legend.size()) * LEGEND_LINE + 40;
    qonctl_verdict verdict = qonctl_judge(sel);

    std::string s;
    s += fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" width=\"100%%\" "
             "font-family=\"sans-serif\" font-size=\"14\">\n",
             width, height);
    s += fmt("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width, height);
    s += fmt("<text x=\"%d\" y=\"24\" font-size=\"18\" font-weight=\"bold\">%s: usability per channel (width %s MHz)"
             "</text>\n",
             LEFT, escaped(sel.band).c_str(), escaped(sel.width).c_str());
    // A winner of 0 means that no channel was chosen; the verdict text then stands alone.
    s += fmt("<text x=\"%d\" y=\"44\">%s</text>\n", LEFT,
             escaped(verdict.winner ? "chosen: channel " + std::to_string(verdict.winner) + " (" + verdict.text + ")"
                                    : verdict.text)
                 .c_str());
    // Axis and scale: 0, half and full usability.
    for (int i = 0; i <= 2; i++) {
        // SVG y grows downwards, so the lines lie at 296, 176 and 56. The labels multiply before
        // the integer division and read 0, 32767 and 65535.
        int y = axis_y - i * PLOT_HEIGHT / 2;
        s += fmt("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\"/>\n", LEFT, y, LEFT + plot_width, y,
                 i == 0 ? "#000000" : "#e0e0e0");
        s += fmt("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"12\">%d</text>\n", LEFT - 6, y + 4,
                 i * 65535 / 2);
    }
    s += fmt("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"12\">chan</text>\n", LEFT - 6, axis_y + 18);
    s += fmt("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"12\">APs</text>\n", LEFT - 6, axis_y + 36);
    for (int i = 0; i < n; i++) {
        const qonctl_candidate& c = sel.candidates[static_cast<size_t>(i)];
        int x = LEFT + BAR_GAP + i * (BAR_WIDTH + BAR_GAP);
        double h = bar_height(c);
        // The rectangle starts at its top edge: a height of 48 gives y 248 and ends on the axis at
        // 296. data-usability carries the value before clamping, or 0 when it is unset.
        s += fmt("<rect class=\"bar\" data-channel=\"%d\" data-usability=\"%ld\" data-reason=\"%s\" x=\"%d\" "
                 "y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"%s\"%s><title>channel %d: %s</title></rect>\n",
                 c.channel, c.usability.set ? c.usability.value : 0L, escaped(c.reason_code).c_str(), x, axis_y - h,
                 BAR_WIDTH, h, colour_of(c.reason_code),
                 c.best ? " stroke=\"#000000\" stroke-width=\"3\"" : "", c.channel,
                 escaped(qonctl_reason_words(c)).c_str());
        int mid = x + BAR_WIDTH / 2;
        if (c.best) {
            s += fmt("<text class=\"winner\" data-channel=\"%d\" x=\"%d\" y=\"%.1f\" text-anchor=\"middle\" "
                     "font-weight=\"bold\">&#9733;</text>\n",
                     c.channel, mid, axis_y - h - 6);
        }
        s += fmt("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" font-size=\"12\">%d</text>\n", mid, axis_y + 18,
                 c.channel);
        // Primary and span counts are added here, while the explain table lists them in separate
        // columns.
        s += fmt("<text class=\"aps\" data-channel=\"%d\" x=\"%d\" y=\"%d\" text-anchor=\"middle\" font-size=\"12\">"
                 "%ld</text>\n",
                 c.channel, mid, axis_y + 36, c.obss_primary + c.obss_span);
    }
    s += fmt("<text x=\"%d\" y=\"%d\" font-size=\"12\">APs: neighbours on the primary and in the span; "
             "&#9733; chosen</text>\n",
             LEFT, axis_y + 54);
    for (size_t i = 0; i < legend.size(); i++) {
        int y = legend_y + static_cast<int>(i) * LEGEND_LINE;
        s += fmt("<rect class=\"legend\" x=\"%d\" y=\"%d\" width=\"14\" height=\"14\" fill=\"%s\"/>\n", LEFT, y,
                 colour_of(legend[i]->reason_code));
        // Uses the bare reason and not qonctl_reason_words, because one entry may stand for
        // candidates whose reasons name different channels.
        s += fmt("<text x=\"%d\" y=\"%d\">%s</text>\n", LEFT + 20, y + 12,
                 escaped(legend[i]->rejected() ? legend[i]->reason : "usable").c_str());
    }
    s += "</svg>\n";
    return s;
}
