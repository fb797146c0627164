/*
 * Reads a selection dump, which is comma-separated text with header lines, and turns the last
 * record set of one band into a qonctl_selection. A dump_reader first loads and checks the whole
 * file, then walks its lines, learning the column positions from the headers and keeping the rows
 * of the newest matching set. When all lines are read, fill makes a candidate of each primary
 * channel's own row, and add_related works the rows of its related channels into it. An error ends
 * the read with false and a message that starts with the path.
 */
#include "qonctl_seldump.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// A dump grows by one record set per selection and is truncated when qon
// starts: anything far beyond this is not one.
constexpr off_t MAX_DUMP_BYTES = 64 * 1024 * 1024;
// How often a reader is told how far it got.
constexpr size_t PROGRESS_LINES = 1024;

const char HEADER_START[] = "Record Set No.,";

// The columns read; a dump without one of them is of another version.
namespace col {
const char* const record_set = "Record Set No.";
const char* const pri_chan = "Primary chan";
const char* const band = "Band";
const char* const phy = "PHY Spec";
const char* const width = "Width (MHz)";
const char* const rel_chan = "Related chan";
const char* const relation = "Relation";
const char* const excluded = "Excluded?";
const char* const num_obss = "No. of OBSS APs with pri on chan";
const char* const nf = "Noise Floor (dBm)";
const char* const nf_thresh = "Noise Floor Threshold (dBm)";
const char* const etsi = "ETSI Weather Radar channel?";
const char* const ocac = "Off-Channel CAC Pending?";
const char* const cw = "CW Inf found?";
const char* const mwo = "Microwave Inf found?";
const char* const fhss = "FHSS Inf found?";
const char* const measured = "Pre-penalization measured usability";
const char* const usability = "Final computed usability";
const char* const rejection = "Rejection Status/Reason";
const char* const best = "Is best chan?";
}  // namespace col

// List every column here that is passed to at(): the lookup throws for a name missing from the
// header, and take_header checks only these names.
const char* const REQUIRED[] = {col::record_set, col::pri_chan, col::band,     col::phy,      col::width,
                                col::rel_chan,   col::relation, col::excluded, col::num_obss, col::nf,
                                col::nf_thresh,  col::etsi,     col::ocac,     col::cw,       col::mwo,
                                col::fhss,       col::measured, col::usability, col::rejection, col::best};

// What makes a related channel the cause of a rejection code, when the
// code blames a channel other than the primary.
enum class blame { none, excluded, obss, etsi, cw, ocac };

// The text is compared whole with the dump's rejection column, code is the short form handed on,
// and cause tells add_related which column of a related row to test.
struct reason_name {
    const char* code;
    const char* text;
    blame cause;
};

// The dump's words for each rejection status.
const reason_name REASONS[] = {
    {"NotRej", "Not rejected", blame::none},
    {"PriExcl", "Primary excluded by external entity", blame::none},
    {"BndExcl", "Bonding channel excluded by external entity", blame::excluded},
    {"OvlExcl", "Overlapping channel excluded by external entity", blame::excluded},
    {"PriIncap", "Primary channel incapable of PHY spec and/or width requested", blame::none},
    {"PriOnSec20", "Primary channel falls on secondary 20 MHz of OBSS", blame::none},
    {"PriOnSec40", "Primary channel falls on secondary 40 MHz of 160/80+80 MHz OBSS", blame::none},
    {"BndOnPri20", "Bonding channel falls on primary 20 MHz of OBSS", blame::obss},
    {"Sec20Taken", "Secondary 20 MHz already occupied by primary 20 MHz of OBSS", blame::obss},
    {"Sec40Taken", "Secondary 40 MHz of desired 160/80+80 MHz BSS already occupied by primary 20 MHz of OBSS",
     blame::obss},
    {"OvlOnPri20", "Overlapping channel falls on primary 20 MHz of OBSS", blame::obss},
    {"PriETSI", "Primary channel is a weather radar channel in the ETSI domain", blame::none},
    {"BndETSI", "Bonding channel is a weather radar channel in the ETSI domain", blame::etsi},
    {"PriCW", "Primary channel suffers CW interference", blame::none},
    {"BndCW", "Bonding channel suffers CW interference", blame::cw},
    {"PriOCAC", "Primary channel is OCAC incomplete", blame::none},
    {"BndOCAC", "Bonding channel is OCAC incomplete", blame::ocac},
};

// Null for wording not in the table; callers then use the code "Unknown" and blame no channel.
const reason_name* reason_of(const std::string& text)
{
    for (const reason_name& r : REASONS) {
        if (text == r.text) {
            return &r;
        }
    }
    return nullptr;
}

using row = std::vector<std::string>;

std::vector<std::string> split_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // Empty fields inside a line are kept, so "a,,b," gives three fields with the middle one
    // empty. Quotes have no special meaning: every comma separates.
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    return fields;   // the trailing comma of every line adds no field
}

// Gives an unset value for text that is empty, out of range or not wholly a number: "-95" is read
// as -95, while "-95 dBm" is unset.
qonctl_dump_value number_of(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    return (errno == 0 && *end == '\0') ? qonctl_dump_value{true, v} : qonctl_dump_value{};
}

// One record set's rows, with the column positions of its header.
struct record_set {
    unsigned long number = 0;
    std::vector<row> rows;
};

class dump_reader {
public:
    dump_reader(const std::string& path, std::string* err) : path_(path), err_(err) {}

    bool read_last_of_band(const std::string& band, qonctl_selection* out, const qonctl_read_progress& progress);

private:
    // Returns false in every case, so a caller can report and leave in one statement.
    bool fail(const std::string& message)
    {
        *err_ = path_ + ": " + message;
        return false;
    }
    bool load(std::string* text);
    bool take_header(const row& fields, size_t line_no);
    // The row is indexed without a bounds check, so a header must have been taken and the row's
    // field count compared with width_ first.
    const std::string& at(const row& r, const char* name) const { return r[index_.at(name)]; }
    bool fill(const record_set& set, qonctl_selection* out);
    void add_related(const row& r, qonctl_candidate* c) const;

    std::string path_;
    std::string* err_;
    std::map<std::string, size_t> index_;
    size_t width_ = 0;
};

bool dump_reader::load(std::string* text)
{
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        return fail(strerror(errno));
    }
    // The size below means nothing for a pipe or a device, and reading one could block or never
    // end.
    if (!S_ISREG(st.st_mode)) {
        return fail("not a regular file");
    }
    // Checked before reading, so that an oversized file is not pulled into memory.
    if (st.st_size > MAX_DUMP_BYTES) {
        return fail("too large for a selection dump");
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return fail(strerror(errno));
    }
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    // This test must come before the look at the last character, since back() needs a string that
    // is not empty.
    if (text->empty()) {
        return fail("empty: qon has recorded no selection yet");
    }
    if (text->find('\0') != std::string::npos) {
        return fail("not a selection dump (binary data)");
    }
    if (text->back() != '\n') {
        return fail("cut off: its last line is incomplete (qon may be writing it; try again)");
    }
    return true;
}

// Builds the new index aside and puts it in place only when all required columns are there.
// Columns are found by name, so their order is free and extra ones do no harm; of two with the
// same name the first counts.
bool dump_reader::take_header(const row& fields, size_t line_no)
{
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < fields.size(); i++) {
        index.emplace(fields[i], i);
    }
    for (const char* name : REQUIRED) {
        if (index.count(name) == 0) {
            return fail("line " + std::to_string(line_no) + ": a dump of another version of qon (no column '" +
                        name + "')");
        }
    }
    index_ = std::move(index);
    width_ = fields.size();
    return true;
}

// Makes one pass and holds only the newest set of the band. If sets 1 and 3 are 5 GHz and set 2 is
// 2.4 GHz, a read for 5 GHz gathers the rows of set 1, skips set 2, and drops set 1 when the first
// row of set 3 appears.
bool dump_reader::read_last_of_band(const std::string& band, qonctl_selection* out,
                                    const qonctl_read_progress& progress)
{
    std::string text;
    if (!load(&text)) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    size_t line_no = 0;
    record_set last;
    bool found = false;
    size_t done = 0;
    while (std::getline(in, line)) {
        line_no++;
        // The 1 is for the newline that getline removes. As load insists on a final newline, done
        // equals the text's size after the last line.
        done += line.size() + 1;
        if (progress && line_no % PROGRESS_LINES == 0) {
            progress(done, text.size());
        }
        row fields = split_fields(line);
        // Searching backwards from position 0 tests just the start of the line. A header may turn
        // up again further down and then replaces the column positions.
        if (line.rfind(HEADER_START, 0) == 0) {
            if (!take_header(fields, line_no)) {
                return false;
            }
            continue;
        }
        // No header has been taken yet, so the columns of this row are unknown.
        if (index_.empty()) {
            return fail("not a selection dump (line 1 is not its header)");
        }
        // This has to precede the first use of at(), which relies on the row having all its
        // fields.
        if (fields.size() != width_) {
            return fail("line " + std::to_string(line_no) + " has " + std::to_string(fields.size()) +
                        " fields where the header has " + std::to_string(width_) + ": cut off or damaged");
        }
        // The number is checked before the band, so a damaged row fails the read even when it
        // belongs to another band.
        qonctl_dump_value set = number_of(at(fields, col::record_set));
        if (!set.set || set.value <= 0) {
            return fail("line " + std::to_string(line_no) + ": no record set number");
        }
        if (at(fields, col::band) != band) {
            continue;
        }
        // A changed number starts a new set and discards the rows gathered so far.
        if (!found || last.number != static_cast<unsigned long>(set.value)) {
            last = record_set{static_cast<unsigned long>(set.value), {}};
            found = true;
        }
        last.rows.push_back(std::move(fields));
    }
    if (!found) {
        return fail("no selection of the " + band + " band recorded");
    }
    return fill(last, out);
}

bool is_true(const std::string& text)
{
    return text == "True";
}

// Adds one related channel's row to its candidate: its OBSS count goes into the sum for the span,
// and its channel may become the one blamed for the rejection. In-span rows with counts 2 and 1
// and an adjacent row with 3 give a sum of 3.
void dump_reader::add_related(const row& r, qonctl_candidate* c) const
{
    const std::string& relation = at(r, col::relation);
    qonctl_dump_value obss = number_of(at(r, col::num_obss));
    // Adjacent channels lie outside the span; every other relation is in it.
    if (relation != "Outside bonding span but adjacent" && obss.set) {
        c->obss_span += obss.value;
    }
    // The first guilty channel in the dump's order is kept. The return comes after the sum, so
    // later rows still count towards obss_span.
    if (c->reason_channel != 0) {
        return;
    }
    const reason_name* reason = reason_of(c->reason);
    blame cause = reason ? reason->cause : blame::none;
    // Only the column that fits the rejection can make a row guilty. For "Sec20Taken", a related
    // channel 40 with an OBSS count of 2 sets reason_channel to 40; with a count of 0 it is passed
    // over. With blame::none nothing matches and reason_channel stays 0.
    bool guilty = (cause == blame::excluded && is_true(at(r, col::excluded))) ||
                  (cause == blame::obss && obss.set && obss.value > 0) ||
                  (cause == blame::etsi && is_true(at(r, col::etsi))) || (cause == blame::cw && is_true(at(r, col::cw))) ||
                  (cause == blame::ocac && is_true(at(r, col::ocac)));
    qonctl_dump_value chan = number_of(at(r, col::rel_chan));
    if (guilty && chan.set) {
        c->reason_channel = static_cast<int>(chan.value);
    }
}

// The set must hold at least one row, as front() needs one; the caller ensures this by coming here
// only after storing a row. Band, PHY and width of the selection are taken from that first row.
bool dump_reader::fill(const record_set& set, qonctl_selection* out)
{
    *out = qonctl_selection{};
    out->record_set = set.number;
    const row& first = set.rows.front();
    out->band = at(first, col::band);
    out->phy = at(first, col::phy);
    out->width = at(first, col::width);
    for (const row& r : set.rows) {
        qonctl_dump_value pri = number_of(at(r, col::pri_chan));
        if (!pri.set) {
            return fail("record set " + std::to_string(set.number) + ": a row without a primary channel");
        }
        // A candidate's rows start with its own ("Primary itself", or no
        // relation when its channel was never looked at); the rows of its
        // related channels follow.
        bool own_row = at(r, col::relation) == "Primary itself" || out->candidates.empty() ||
                       out->candidates.back().channel != pri.value;
        // With rows for primary 36 "Primary itself", 36 with related channel 40, and 40 "Primary
        // itself", the first and third start candidates and the second is added to candidate 36.
        if (!own_row) {
            add_related(r, &out->candidates.back());
            continue;
        }
        qonctl_candidate c;
        c.channel = static_cast<int>(pri.value);
        c.width = at(r, col::width);
        c.usability = number_of(at(r, col::usability));
        c.reason = at(r, col::rejection);
        const reason_name* reason = reason_of(c.reason);
        // Unknown wording is no error: the dump's text stays in reason and only the code becomes
        // "Unknown".
        c.reason_code = reason ? reason->code : "Unknown";
        qonctl_dump_value obss = number_of(at(r, col::num_obss));
        // A missing count becomes 0 here, whereas the noise floor, its threshold and the free time
        // keep the fact that they were not set.
        c.obss_primary = obss.set ? obss.value : 0;
        c.noise_floor = number_of(at(r, col::nf));
        c.nf_threshold = number_of(at(r, col::nf_thresh));
        c.free_time = number_of(at(r, col::measured));
        for (auto [name, column] : {std::pair{"CW", col::cw}, {"MWO", col::mwo}, {"FHSS", col::fhss}}) {
            const std::string& v = at(r, column);
            // Any other text, such as an empty field, leaves the name out of the list, so a
            // missing result is not mistaken for "False".
            if (v == "True" || v == "False") {
                c.spectral.emplace_back(name, is_true(v));
            }
        }
        c.best = is_true(at(r, col::best));
        // Stored at once, so that the related rows that follow find it as the last candidate.
        out->candidates.push_back(std::move(c));
    }
    return true;
}

}  // namespace

const char* qonctl_dump_band_name(int band)
{
    // These names are compared whole with the dump's Band column, so their spelling must match it
    // exactly.
    static const char* const names[] = {"2.4 GHz", "5 GHz", "6 GHz"};
    return band >= 0 && band < 3 ? names[band] : "?";
}

// Use *out only when this returns true: most errors leave it as it was, but a row without a
// primary channel can leave it partly filled.
bool qonctl_read_selection(const std::string& path, int band, qonctl_selection* out, std::string* err,
                           const qonctl_read_progress& progress)
{
    dump_reader reader(path, err);
    return reader.read_last_of_band(qonctl_dump_band_name(band), out, progress);
}
