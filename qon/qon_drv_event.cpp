/*
 * Turns the driver's netlink replies into the scan list and channel statistics that channel
 * selection works on. A capability record sets the radio up, loads its blocklist and grades and
 * starts a scan, whose end arrives as another event. The BSS and survey dumps are then collected
 * by two reply handlers into one heap-allocated result set, which is copied into pqon and freed
 * before selection runs. A scan made for a job stops after the copying and leaves a result code in
 * pqon instead.
 */
#include "qon_drv_event.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>

#include <array>
#include <cstring>
#include <new>

#include "driver_nl80211.h"
#include "driver_nl80211_vendor.h"
#include "qon_log.h"
#include "qon_loop.h"
#include "qon_radio.h"
#include "qon_radio_cap.h"
#include "qon_scan.h"
#include "textesc.h"
#include "qon_utils.h"
#include "qon_wal.h"

// Arguments are evaluated only when the log filter passes, so none of them may have a side effect
// the code relies on.
#define SCAN_LOG(...) qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, __VA_ARGS__)

namespace {

// Attribute numbers inside the nested BSS record, as the kernel's nl80211 interface assigns them.
// They index the parse table directly, so BSS_MAX must stay the highest; the parser ignores
// attributes above it.
enum : int {
    BSS_BSSID = 1, BSS_FREQUENCY = 2, BSS_TSF = 3, BSS_BEACON_INTERVAL = 4, BSS_CAPABILITY = 5,
    BSS_INFORMATION_ELEMENTS = 6, BSS_SIGNAL_MBM = 7, BSS_SIGNAL_UNSPEC = 8, BSS_STATUS = 9,
    BSS_SEEN_MS_AGO = 10, BSS_BEACON_IES = 11, BSS_BEACON_TSF = 13, BSS_MAX = 19,
};
enum : int {
    SURVEY_FREQUENCY = 1, SURVEY_NOISE = 2, SURVEY_TIME = 4, SURVEY_TIME_BUSY = 5, SURVEY_TIME_TX = 8,
    SURVEY_MAX = 11,
};
constexpr uint32_t BSS_STATUS_ASSOCIATED = 1;
constexpr uint32_t BSS_STATUS_IBSS_JOINED = 2;
constexpr uint8_t IE_SSID = 0;

template <size_t N>
using policy_array = std::array<nla_policy, N>;

// The table is indexed by attribute number, hence the MAX + 1 size. It is built once, on the first
// call, and entries left zero put no demand on their attribute.
const nla_policy* top_policy()
{
    static policy_array<QON_NL80211_ATTR_MAX + 1> p = [] {
        policy_array<QON_NL80211_ATTR_MAX + 1> t{};
        t[NL80211_ATTR_BSS].type = NLA_NESTED;
        t[NL80211_ATTR_SURVEY_INFO].type = NLA_NESTED;
        return t;
    }();
    return p.data();
}

const nla_policy* bss_policy()
{
    static policy_array<BSS_MAX + 1> p = [] {
        policy_array<BSS_MAX + 1> t{};
        // The address is later read as six raw bytes without a length test, so a shorter one has
        // to fail the parse here. The two element buffers have no entry because their length
        // varies.
        t[BSS_BSSID].minlen = 6;
        t[BSS_FREQUENCY].type = NLA_U32;
        t[BSS_TSF].type = NLA_U64;
        t[BSS_BEACON_INTERVAL].type = NLA_U16;
        t[BSS_CAPABILITY].type = NLA_U16;
        t[BSS_SIGNAL_MBM].type = NLA_U32;
        t[BSS_SIGNAL_UNSPEC].type = NLA_U8;
        t[BSS_STATUS].type = NLA_U32;
        t[BSS_SEEN_MS_AGO].type = NLA_U32;
        t[BSS_BEACON_TSF].type = NLA_U64;
        return t;
    }();
    return p.data();
}

const nla_policy* survey_policy()
{
    static policy_array<SURVEY_MAX + 1> p = [] {
        policy_array<SURVEY_MAX + 1> t{};
        t[SURVEY_FREQUENCY].type = NLA_U32;
        t[SURVEY_NOISE].type = NLA_U8;
        t[SURVEY_TIME].type = NLA_U64;
        t[SURVEY_TIME_BUSY].type = NLA_U64;
        t[SURVEY_TIME_TX].type = NLA_U64;
        return t;
    }();
    return p.data();
}

// Copies the payload, because the attribute points into a netlink message that does not outlive
// its handler. An absent attribute gives an empty vector.
std::vector<uint8_t> bytes_of(const struct nlattr* attr)
{
    if (attr == nullptr) {
        return {};
    }
    const uint8_t* p = static_cast<const uint8_t*>(nla_data(attr));
    return std::vector<uint8_t>(p, p + nla_len(attr));
}

// The first element of the id in an element buffer: its start, or nullptr.
// An element whose length runs to or past the end of the buffer ends the walk.
const uint8_t* find_ie(const std::vector<uint8_t>& ies, uint8_t id)
{
    size_t at = 0;
    // The subtraction cannot wrap: at grows only past elements already found to fit, so it never
    // exceeds the size.
    while (ies.size() - at >= 2) {
        size_t len = ies[at + 1];
        // Tested before the id, so a returned element has its whole payload in the buffer. With 4
        // bytes left, a length of 2 fits exactly (3 < 4), while a length of 3 ends the walk (4 >=
        // 4).
        if (len + 1 >= ies.size() - at) {
            return nullptr;
        }
        if (ies[at] == id) {
            return &ies[at];
        }
        at += 2 + len;
    }
    return nullptr;
}

// Equal lengths are established before memcmp, which keeps the comparison inside both elements. A
// record without an SSID element matches nothing, so two such records are both kept.
bool same_ssid(const QON_SCAN_BSS_T& a, const QON_SCAN_BSS_T& b)
{
    const uint8_t* sa = find_ie(a.ies, IE_SSID);
    const uint8_t* sb = find_ie(b.ies, IE_SSID);
    return sa != nullptr && sb != nullptr && sa[1] == sb[1] && memcmp(sa, sb, 2u + sa[1]) == 0;
}

void log_association(struct nlattr** btb)
{
    uint32_t status = nla_get_u32(btb[BSS_STATUS]);
    if (status == BSS_STATUS_ASSOCIATED) {
        if (btb[BSS_FREQUENCY] != nullptr) {
            SCAN_LOG("nl80211: Associated on %u MHz\n", nla_get_u32(btb[BSS_FREQUENCY]));
        }
        if (btb[BSS_BSSID] != nullptr) {
            const uint8_t* a = static_cast<const uint8_t*>(nla_data(btb[BSS_BSSID]));
            SCAN_LOG("nl80211: Associated with %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
        }
    } else if (status == BSS_STATUS_IBSS_JOINED && btb[BSS_FREQUENCY] != nullptr) {
        SCAN_LOG("nl80211: IBSS-joined on %u MHz\n", nla_get_u32(btb[BSS_FREQUENCY]));
    }
}

QON_SCAN_BSS_T bss_of(struct nlattr** btb)
{
    QON_SCAN_BSS_T r{};
    if (btb[BSS_BSSID] != nullptr) {
        memcpy(r.bssid, nla_data(btb[BSS_BSSID]), sizeof(r.bssid));
    }
    r.freq = btb[BSS_FREQUENCY] != nullptr ? nla_get_u32(btb[BSS_FREQUENCY]) : 0;
    r.beacon_int = btb[BSS_BEACON_INTERVAL] != nullptr ? nla_get_u16(btb[BSS_BEACON_INTERVAL]) : 0;
    r.caps = btb[BSS_CAPABILITY] != nullptr ? nla_get_u16(btb[BSS_CAPABILITY]) : 0;
    // Bit 1 is set on every record, since the BSS dump carries no noise value; noise comes from
    // the survey.
    r.flags = 1u << 1;
    if (btb[BSS_SIGNAL_MBM] != nullptr) {
        // The driver reports hundredths of a dBm in an unsigned attribute, so the sign is restored
        // before dividing. The division drops the fraction: -6550 becomes -65.
        r.level = static_cast<int32_t>(nla_get_u32(btb[BSS_SIGNAL_MBM])) / 100;
        r.flags |= (1u << 0) | (1u << 3);
    } else if (btb[BSS_SIGNAL_UNSPEC] != nullptr) {
        // A signal of unspecified unit is kept raw. Bit 3 stays clear, which tells a reader that
        // level is not in dBm.
        r.level = nla_get_u8(btb[BSS_SIGNAL_UNSPEC]);
        r.flags |= 1u << 0;
    } else {
        r.flags |= (1u << 0) | (1u << 1) | (1u << 2);
    }
    r.tsf = btb[BSS_TSF] != nullptr ? nla_get_u64(btb[BSS_TSF]) : 0;
    // The later of the two timestamps is kept; a missing one counts as 0.
    if (btb[BSS_BEACON_TSF] != nullptr && nla_get_u64(btb[BSS_BEACON_TSF]) > r.tsf) {
        r.tsf = nla_get_u64(btb[BSS_BEACON_TSF]);
    }
    // A missing age becomes 0, so in add_bss such a record counts as just seen.
    r.age = btb[BSS_SEEN_MS_AGO] != nullptr ? nla_get_u32(btb[BSS_SEEN_MS_AGO]) : 0;
    r.ies = bytes_of(btb[BSS_INFORMATION_ELEMENTS]);
    r.beacon_ies = bytes_of(btb[BSS_BEACON_IES]);
    if (btb[BSS_STATUS] != nullptr && nla_get_u32(btb[BSS_STATUS]) == BSS_STATUS_ASSOCIATED) {
        r.flags |= 1u << 5;
    }
    return r;
}

bool associated(const QON_SCAN_BSS_T& b)
{
    return (b.flags & (1u << 5)) != 0;
}

// Adds a BSS unless it repeats one already collected; of two records of
// the same BSS the associated one, else the more recently seen, stays.
void add_bss(std::vector<QON_SCAN_BSS_T>* all, QON_SCAN_BSS_T&& r)
{
    for (QON_SCAN_BSS_T& old : *all) {
        if (memcmp(old.bssid, r.bssid, 6) != 0 || !same_ssid(old, r)) {
            continue;
        }
        SCAN_LOG("nl80211: Remove duplicated scan result for %02x:%02x:%02x:%02x:%02x:%02x\n", r.bssid[0], r.bssid[1],
                 r.bssid[2], r.bssid[3], r.bssid[4], r.bssid[5]);
        if ((associated(r) && !associated(old)) || r.age < old.age) {
            // Replaces the record in place, so the list keeps its order and length. The function
            // returns right after, and the moved-from record is not read again.
            old = std::move(r);
        }
        return;
    }
    all->push_back(std::move(r));
}

// Shared by both dumps: handler is called for the reply messages and gets results as its arg.
// Returns 0 on success, and -1 when no message could be built.
int send_dump(QON_INFO_T* pqon, uint8_t cmd, nl80211_handler_fn handler, QON_SCAN_RESULTS_T* results)
{
    struct nl_msg* msg = nl80211_radio_msg(&pqon->nl80211_radio, QON_NL80211_DUMP_FLAGS, cmd);
    if (msg == nullptr) {
        return -1;
    }
    return send_and_recv_cmd(pqon->nl80211_radio.global, msg, handler, results);
}

}  // namespace

// ----------------------------------------------------------------- dumps

int nl80211_bss_handler(struct nl_msg* msg, void* arg)
{
    QON_SCAN_RESULTS_T* results = static_cast<QON_SCAN_RESULTS_T*>(arg);
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1] = {};
    struct nlattr* btb[BSS_MAX + 1] = {};
    // The outer message is parsed first, then the BSS record nested in it. A reply that fails
    // either step is skipped, and the dump goes on with the next one.
    if (nl80211_parse(msg, tb, top_policy()) < 0 || tb[NL80211_ATTR_BSS] == nullptr ||
        nla_parse_nested(btb, BSS_MAX, tb[NL80211_ATTR_BSS], bss_policy()) != 0) {
        return NL_SKIP;
    }
    if (btb[BSS_STATUS] != nullptr) {
        log_association(btb);
    }
    add_bss(&results->bss, bss_of(btb));
    return NL_SKIP;
}

int nl80211_survey_handler(struct nl_msg* msg, void* arg)
{
    QON_SURVEY_T* survey = &static_cast<QON_SCAN_RESULTS_T*>(arg)->survey;
    // Tested before anything is parsed, so the index written below stays under 115. Once the
    // arrays are full, the rest of the replies is given up.
    if (survey->num_survey >= QON_MAX_SURVEY) {
        return NL_STOP;
    }
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1] = {};
    if (nl80211_parse(msg, tb, top_policy()) < 0 || tb[NL80211_ATTR_SURVEY_INFO] == nullptr) {
        SCAN_LOG("nl80211: Survey data missing\n");
        return NL_SKIP;
    }
    struct nlattr* stb[SURVEY_MAX + 1] = {};
    if (nla_parse_nested(stb, SURVEY_MAX, tb[NL80211_ATTR_SURVEY_INFO], survey_policy()) != 0) {
        SCAN_LOG("nl80211: Failed to parse nested attributes\n");
        return NL_SKIP;
    }
    if (stb[SURVEY_FREQUENCY] == nullptr || stb[SURVEY_NOISE] == nullptr) {
        return NL_SKIP;
    }
    uint32_t n = survey->num_survey;
    // A counter the driver left out reads as 0; without an active time, store_survey then reports
    // a free time of 0.
    auto u64_of = [&](int a) { return stb[a] != nullptr ? nla_get_u64(stb[a]) : 0; };
    survey->freq[n] = nla_get_u32(stb[SURVEY_FREQUENCY]);
    // Noise travels as an unsigned byte holding a signed dBm value: 161 (0xA1) becomes -95.
    survey->noise[n] = static_cast<int8_t>(nla_get_u8(stb[SURVEY_NOISE]));
    survey->time[n] = u64_of(SURVEY_TIME);
    survey->time_busy[n] = u64_of(SURVEY_TIME_BUSY);
    survey->time_tx[n] = u64_of(SURVEY_TIME_TX);
    // Advanced last, so a rejected reply leaves no half-filled row within the count.
    survey->num_survey = n + 1;
    return NL_SKIP;
}

// The caller owns the result and releases it with nl80211_free_scan_results. The BSS dump is
// required, the survey is not: without it the BSSs are still returned.
QON_SCAN_RESULTS_T* nl80211_fetch_scan_results(QON_INFO_T* pqon)
{
    QON_SCAN_RESULTS_T* results = new (std::nothrow) QON_SCAN_RESULTS_T{};
    if (results == nullptr) {
        return nullptr;
    }
    int ret = send_dump(pqon, NL80211_CMD_GET_SCAN, nl80211_bss_handler, results);
    if (ret != 0) {
        SCAN_LOG("nl80211: Scan result fetch failed: ret=%d (%s)\n", ret, strerror(-ret));
        delete results;
        return nullptr;
    }
    SCAN_LOG("nl80211: Received scan results (%lu BSSes)\n", static_cast<unsigned long>(results->bss.size()));
    results->survey = {};
    if (send_dump(pqon, NL80211_CMD_GET_SURVEY, nl80211_survey_handler, results) == 0) {
        SCAN_LOG("nl80211: Received survey results (%lu count)\n",
                 static_cast<unsigned long>(results->survey.num_survey));
    } else {
        // Drops rows collected before the failure, so the caller sees either a completed survey or
        // none.
        results->survey = {};
    }
    return results;
}

// A nullptr is accepted and does nothing.
void nl80211_free_scan_results(QON_SCAN_RESULTS_T* results)
{
    delete results;
}

// ------------------------------------------------------------- scan done

namespace {

void store_bss(QON_INFO_T* pqon, int i, const QON_SCAN_BSS_T& b)
{
    int32_t band = qon_freq_to_band(b.freq);
    int chan = qon_freq_to_chan(b.freq);
    // A skipped record leaves its slot in the cleared list with is_filled 0, so the list can have
    // gaps and a reader has to test the flag.
    if (band < QON_BAND_2_4G || band >= QON_BAND_MAX || chan <= 0) {
        SCAN_LOG("Unable to map frequency %u to recognized band. Skipping scan entry.\n", b.freq);
        return;
    }
    QON_SCAN_ENTRY_T* e = &pqon->slist.elem[i];
    memcpy(e->bssid, b.bssid, sizeof(e->bssid));
    e->freq = b.freq;
    e->channel = chan;
    e->band = band;
    e->rssi = static_cast<int8_t>(b.level);
    e->is_filled = 1;
    e->is_valid = 1;
    const uint8_t* ssid = find_ie(b.ies, IE_SSID);
    size_t len = ssid != nullptr ? ssid[1] : 0;
    len = len < QON_SSID_LEN ? len : QON_SSID_LEN;
    if (len > 0) {
        memcpy(e->ssid, ssid + 2, len);
    }
    // A name that fills the whole array has no terminator, so readers must go by ssid_length.
    if (len < QON_SSID_LEN) {
        e->ssid[len] = 0;
    }
    e->ssid_length = static_cast<uint8_t>(len);
    qon_count_new_obss(pqon, i);
    // A record may come without elements; the parser wants a buffer.
    if (!b.ies.empty()) {
        QON_SCAN_STATE_T state = {i};
        qon_parse_gen_ie(pqon, &state, b.ies.data(), b.ies.size());
    }
    // Escaping turns one byte into at most four characters (\xHH), plus the terminator.
    char text[4 * QON_SSID_LEN + 1];
    text_printable_into(text, sizeof(text), e->ssid, len);
    SCAN_LOG("\tSSID: %s, BSSID: %02x:%02x:%02x:%02x:%02x:%02x, freq: %d, rssi: %d wpf: %lf\n", text, b.bssid[0],
             b.bssid[1], b.bssid[2], b.bssid[3], b.bssid[4], b.bssid[5], static_cast<int>(b.freq), b.level,
             pqon->last_wpf);
}

void store_survey(QON_INFO_T* pqon, const QON_SURVEY_T& s)
{
    for (uint32_t j = 0; j < s.num_survey && j < QON_MAX_SURVEY; j++) {
        QON_CHAN_STATS_T* st = qon_chan_stats_of_freq(pqon, s.freq[j]);
        if (st == nullptr) {
            SCAN_LOG("Unable to map frequency %u to recognized band. Skipping noise info entry.\n", s.freq[j]);
            continue;
        }
        // A driver that reports more busy than active time is read as busy
        // all the time.
        uint64_t busy = s.time_busy[j] < s.time[j] ? s.time_busy[j] : s.time[j];
        st->noise_floor = s.noise[j];
        st->cycle_count = static_cast<uint32_t>(s.time[j]);
        // Idle share of the active time, scaled to 0..65535. With time 100 and busy 25 it is 75 *
        // 65535 / 100 = 49151. Multiplying first keeps the precision, and the zero test avoids a
        // division by zero.
        st->free_time = s.time[j] == 0 ? 0 : static_cast<uint32_t>((s.time[j] - busy) * 65535ULL / s.time[j]);
        SCAN_LOG("\t freq %u, noisefloor: %d, ", s.freq[j], s.noise[j]);
        SCAN_LOG("time [cycle_count] %u, time_busy %llu, channel free time: %u\n", st->cycle_count,
                 static_cast<unsigned long long>(s.time_busy[j]), st->free_time);
    }
}

// The scan of a scan job: its results are stored for the job, which ranks
// and answers; no channel is set here. An aborted one ends the job only.
int finish_job_scan(QON_INFO_T* pqon)
{
    // Stays -1 unless the dumps, the RROP info where it is needed, and the channel status all
    // succeed. A failed step returns without clearing the earlier scan list.
    int32_t result = -1;
    QON_SCAN_RESULTS_T* results = pqon->scan_aborted ? nullptr : nl80211_fetch_scan_results(pqon);
    if (results != nullptr) {
        bool rrop_ok = pqon->rrop_avail != 2 || qon_wal_get_chan_rropinfo(pqon) == 0;
        if (rrop_ok && qon_wal_get_channel_status(pqon) == 0) {
            qon_store_scan_results(pqon, results);
            result = 1;
        }
        nl80211_free_scan_results(results);
    }
    __atomic_store_n(&pqon->scan_for_job, 0, __ATOMIC_RELEASE);
    // Written last with release order: a thread that reads this result with an acquire load also
    // sees the stored list and the cleared scan_for_job.
    __atomic_store_n(&pqon->job_scan_result, result, __ATOMIC_RELEASE);
    return 0;
}

int handle_scan_done(QON_INFO_T* pqon)
{
    // Must come before the abort test below, or an aborted job scan would take the whole daemon
    // down.
    if (__atomic_load_n(&pqon->scan_for_job, __ATOMIC_ACQUIRE) != 0) {
        return finish_job_scan(pqon);
    }
    if (pqon->scan_aborted) {
        // Does not return: qon_cleanup shuts down and exits the process.
        qon_cleanup(qon_get_pdev());
    }
    QON_SCAN_RESULTS_T* results = nl80211_fetch_scan_results(pqon);
    if (results == nullptr) {
        qon_log("Failed to get scan results\n");
        return 0;
    }
    if (pqon->rrop_avail == 2 && qon_wal_get_chan_rropinfo(pqon) != 0) {
        qon_log("Failed to get RROP info\n");
        nl80211_free_scan_results(results);
        return 0;
    }
    if (qon_wal_get_channel_status(pqon) != 0) {
        qon_log("Failed to get channel status info\n");
        nl80211_free_scan_results(results);
        return 0;
    }
    qon_store_scan_results(pqon, results);
    nl80211_free_scan_results(results);
    // The 1 asks for the chosen channel to be set as well. The result is 0, or 3 when the spectral
    // scan, the setting or the final driver indication fails.
    return qon_cfg_select_channel(pqon, 1);
}

}  // namespace

void qon_store_scan_results(QON_INFO_T* pqon, const QON_SCAN_RESULTS_T* results)
{
    // Nothing of an earlier scan survives into this one.
    memset(&pqon->slist, 0, sizeof(pqon->slist));
    SCAN_LOG("Scan Results received:\n");
    for (size_t i = 0; i < results->bss.size(); i++) {
        if (i >= QON_MAX_SCAN_ENTRIES) {
            SCAN_LOG("max limit reached. can't store more than %d\n", QON_MAX_SCAN_ENTRIES);
            break;
        }
        store_bss(pqon, static_cast<int>(i), results->bss[i]);
    }
    store_survey(pqon, results->survey);
}

// ------------------------------------------------------ capability event

namespace {

bool apply_pri20_blocklist(QON_INFO_T* pqon)
{
    // Only the count is reset before the read. If the read fails, the pri20_blocked flags of the
    // previous list stay in force.
    pqon->pri20_blocklist.count = 0;
    if (qon_wal_get_radio_pri20_blockchanlist(pqon) != 0) {
        qon_log("Failed to get pri20 blockchanlist.\n");
        return false;
    }
    // A new list replaces the old one: channels it no longer names are free.
    for (QON_BAND_INFO_T& info : pqon->band_info) {
        for (QON_CHAN_CTRL_T& ctrl : info.chan_ctrl) {
            ctrl.pri20_blocked = 0;
        }
    }
    for (int i = 0; i < pqon->pri20_blocklist.count; i++) {
        uint32_t freq = pqon->pri20_blocklist.freqs[i];
        QON_CHAN_CTRL_T* ctrl = qon_chan_ctrl_of_freq(pqon, freq);
        if (ctrl == nullptr) {
            qon_log("Unable to map frequency %u to recognized band. Skipping pri20 blocked chanlist entry.\n", freq);
            continue;
        }
        ctrl->pri20_blocked = 1;
        qon_log("Frequency %u blocked for use as pri20. May still be used as sec20/sec40/sec80 where applicable if other exlusions do not apply.\n",
                freq);
    }
    return true;
}

bool apply_rf_characterization(QON_INFO_T* pqon)
{
    for (QON_BAND_INFO_T& info : pqon->band_info) {
        for (QON_CHAN_STATS_T& stats : info.chan_stats) {
            // Unlike the blocklist flags, grades are reset before the driver is asked. A channel
            // without an entry keeps 100, and so do all channels after a failed read.
            stats.grade = 100;
        }
    }
    pqon->rf_char_info.count = 0;
    if (qon_wal_get_radio_chan_rf_characterization_info(pqon) != 0) {
        qon_log("Failed to get RF characterization info.\n");
        return false;
    }
    for (int i = 0; i < pqon->rf_char_info.count; i++) {
        const QON_RF_CHAR_ENTRY_T& e = pqon->rf_char_info.entries[i];
        if (e.chan_bw != 0) {
            qon_log("Freq=%hu: Chan BW %hhu is not handled currently. Skipping.\n", e.freq,
                    static_cast<unsigned char>(e.chan_bw));
            continue;
        }
        QON_CHAN_STATS_T* stats = qon_chan_stats_of_freq(pqon, e.freq);
        if (stats == nullptr) {
            qon_log("Unable to map frequency %hu to recognized band. Skipping RF characterization entry.\n", e.freq);
            continue;
        }
        stats->grade = e.grade;
    }
    return true;
}

int handle_capability(QON_INFO_T* pqon, QON_CAP_INFO_T* cap)
{
    if (cap == nullptr) {
        qon_log("No data received\n");
        return 0;
    }
    // Both conversions need the driver's mode number, and the second overwrites it in the caller's
    // record, so it is saved first.
    int drv_mode = static_cast<int>(cap->phy_mode);
    cap->chan_width = static_cast<uint8_t>(qon_get_radio_channel_width(drv_mode));
    cap->phy_mode = static_cast<uint32_t>(qon_get_radio_phy_spec(drv_mode));
    int ret = qon_vap_init_with_cap_info(qon_get_pdev(), cap, pqon->radio_index);
    // Only 1 means go on; another value is passed to the caller and no scan starts.
    if (ret != 1) {
        return ret;
    }
    // With rrop_avail 1 the RROP info is read here, ahead of the scan; with 2 it is read after a
    // scan has finished.
    if (pqon->rrop_avail == 1 && qon_wal_get_chan_rropinfo(pqon) != 0) {
        qon_log("Failed to get RROP info\n");
        return 0;
    }
    if (!apply_pri20_blocklist(pqon) || !apply_rf_characterization(pqon)) {
        return 0;
    }
    return qon_wal_do_80211_scan(pqon);
}

}  // namespace

// cap is used by the capability event alone, so a scan-done event may pass nullptr.
int qon_drv_event_handler(QON_INFO_T* pqon, int event_type, QON_CAP_INFO_T* cap)
{
    switch (event_type) {
    case QON_DRV_EVENT_SCAN_DONE:
        return handle_scan_done(pqon);
    case QON_DRV_EVENT_CAP_INFO:
        return handle_capability(pqon, cap);
    default:
        return qon_log("QON: unknown event_type\n");
    }
}
