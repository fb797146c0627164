// The wireless tools of DIR/bin (iwpriv, iwconfig, iwlist): small scripts
// that hand their argument vector to the simulator (`wifisim tool DIR NAME
// ARGS...`), which records it, acts on its state and answers with the
// tool's output and exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim.h"
#include "sim_attrs.h"
#include "textesc.h"

namespace wifisim {

namespace {

using words = std::vector<std::string>;

// Exit status of a tool that refused its arguments; tool_run answers 2 for a tool it does not
// know.
constexpr int STATUS_FAILED = 1;

// The driver's PHY modes by the text `iwpriv IF mode` takes: its mode
// number (VAP parameter 316), the width in MHz and whether it is a mode of
// 2.4 GHz ("g") or of 5 and 6 GHz ("a").
struct phy_mode_text {
    const char* text;
    int mode;
    int width;
    char band;
};

// Searched by text and band in iwpriv and by number in phy_mode_below, which also looks for
// "MINUS" in the text, so the spelling of a row carries meaning. The 80_80 modes count as 160 MHz.
const phy_mode_text phy_modes[] = {
    {"11A", 1, 20, 'a'},           {"11B", 2, 20, 'g'},           {"11G", 3, 20, 'g'},
    {"FH", 4, 20, 'g'},            {"TA", 5, 20, 'a'},            {"TG", 6, 20, 'g'},
    {"11NAHT20", 7, 20, 'a'},      {"11NGHT20", 8, 20, 'g'},      {"11NAHT40PLUS", 9, 40, 'a'},
    {"11NAHT40MINUS", 10, 40, 'a'}, {"11NGHT40PLUS", 11, 40, 'g'}, {"11NGHT40MINUS", 12, 40, 'g'},
    {"11NGHT40", 13, 40, 'g'},     {"11NAHT40", 14, 40, 'a'},     {"11ACVHT20", 15, 20, 'a'},
    {"11ACVHT40PLUS", 16, 40, 'a'}, {"11ACVHT40MINUS", 17, 40, 'a'}, {"11ACVHT40", 18, 40, 'a'},
    {"11ACVHT80", 19, 80, 'a'},    {"11ACVHT160", 20, 160, 'a'},  {"11ACVHT80_80", 21, 160, 'a'},
    {"11AHE20", 22, 20, 'a'},      {"11GHE20", 23, 20, 'g'},      {"11AHE40PLUS", 24, 40, 'a'},
    {"11AHE40MINUS", 25, 40, 'a'}, {"11GHE40PLUS", 26, 40, 'g'},  {"11GHE40MINUS", 27, 40, 'g'},
    {"11AHE40", 28, 40, 'a'},      {"11GHE40", 29, 40, 'g'},      {"11AHE80", 30, 80, 'a'},
    {"11AHE160", 31, 160, 'a'},    {"11AHE80_80", 32, 160, 'a'},  {"11AEHT20", 33, 20, 'a'},
    {"11GEHT20", 34, 20, 'g'},     {"11AEHT40PLUS", 35, 40, 'a'}, {"11AEHT40MINUS", 36, 40, 'a'},
    {"11GEHT40PLUS", 37, 40, 'g'}, {"11GEHT40MINUS", 38, 40, 'g'}, {"11AEHT40", 39, 40, 'a'},
    {"11GEHT40", 40, 40, 'g'},     {"11AEHT80", 41, 80, 'a'},     {"11AEHT160", 42, 160, 'a'},
    {"11AEHT320", 43, 320, 'a'},
};

std::string printable(const std::string& text)
{
    return text_printable(text.data(), text.size());
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A decimal number as the tools read it: the whole word, within [min, max].
bool decimal(const std::string& text, long min, long max, long* out)
{
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an earlier error
    // would otherwise reject a good number.
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    // The empty word needs its own test, since strtol gives 0 for it with end at the terminator.
    // "36x" fails because end stops at the x.
    if (text.empty() || errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// %g drops trailing zeros: 2412 gives "2.412 GHz" and 5500 gives "5.5 GHz".
std::string ghz(uint32_t mhz)
{
    char text[32];
    snprintf(text, sizeof(text), "%g GHz", mhz / 1000.0);
    return text;
}

// The result points into the radio's own channel list; null means the list has no channel of that
// number, which iwconfig refuses when setting and shows as "unknown" when reporting.
const scene_channel* channel_numbered(const scene_radio& radio, long chan)
{
    for (const scene_channel& ch : radio.channels) {
        if (scene_freq_to_chan(ch.freq) == chan) {
            return &ch;
        }
    }
    return nullptr;
}

// Returns the exit status as well as writing the text, so a tool can return this call directly.
int no_device(const std::string& ifname, std::string* out)
{
    *out = printable(ifname) + "  No such device\n";
    return STATUS_FAILED;
}

// With the interface alone it reports; with "channel N" it sets the channel. A VAP name leads to
// its radio, so the change holds for the whole radio. vap stays null when the name is that of a
// radio.
int iwconfig(sim* s, const words& args, std::string* out)
{
    scene_radio* radio = nullptr;
    scene_vap* vap = nullptr;
    if (args.empty() || !find_interface(s, args[0], &radio, &vap)) {
        return no_device(args.empty() ? "" : args[0], out);
    }
    if (args.size() == 1) {
        const scene_channel* ch = channel_numbered(*radio, radio->channel);
        *out = args[0] + "  IEEE 802.11  ESSID:\"" + printable(vap != nullptr ? vap->ssid : "") +
               "\"  Mode:" + (vap != nullptr && vap->mode == "sta" ? "Managed" : "Master") +
               "  Frequency:" + (ch != nullptr ? ghz(ch->freq) : std::string("unknown")) + "\n";
        return 0;
    }
    long chan = 0;
    if (args.size() == 3 && args[1] == "channel") {
        // The number must also be in the radio's channel list; on refusal the radio keeps its
        // channel.
        if (!decimal(args[2], 0, 255, &chan) || channel_numbered(*radio, chan) == nullptr) {
            *out = "Error for wireless request \"Set Frequency\" (8B04) :\n    SET failed on device " + args[0] +
                   " ; Invalid argument.\n";
            return STATUS_FAILED;
        }
        radio->channel = static_cast<int>(chan);
        return 0;
    }
    *out = "iwconfig: unknown command \"" + printable(args[1]) + "\"\n";
    return STATUS_FAILED;
}

// Takes "mode TEXT" and "cfreq2 MHZ", both of which change the radio, even when a VAP is named.
int iwpriv(sim* s, const words& args, std::string* out)
{
    scene_radio* radio = nullptr;
    scene_vap* vap = nullptr;
    if (args.empty() || !find_interface(s, args[0], &radio, &vap)) {
        return no_device(args.empty() ? "" : args[0], out);
    }
    if (args.size() == 3 && args[1] == "mode") {
        // 5 and 6 GHz share the letter 'a', so a 2.4 GHz radio refuses "11AHE80" and the other two
        // accept it.
        char band = radio->band == "2.4" ? 'g' : 'a';
        for (const phy_mode_text& m : phy_modes) {
            if (args[2] == m.text && m.band == band) {
                // Mode and width change together because the spectral code uses both: after
                // "11GHE40MINUS" a radio on 2437 MHz has width 40 and a secondary channel below,
                // so its reports give 2427 as centre.
                radio->phy_mode = m.mode;
                radio->width = m.width;
                return 0;
            }
        }
        *out = "Interface doesn't accept private ioctl...\nmode (8BE0): Invalid argument\n";
        return STATUS_FAILED;
    }
    long mhz = 0;
    if (args.size() == 3 && args[1] == "cfreq2") {
        // 0 is accepted as it stands; any other value must be the frequency of a known channel.
        // The range check runs first, so the cast does not meet a negative number.
        if (!decimal(args[2], 0, 7200, &mhz) || (mhz != 0 && scene_freq_to_chan(static_cast<uint32_t>(mhz)) == 0)) {
            *out = "Interface doesn't accept private ioctl...\ncfreq2 (8BE0): Invalid argument\n";
            return STATUS_FAILED;
        }
        radio->cfreq2 = static_cast<uint32_t>(mhz);
        return 0;
    }
    *out = "Invalid command : " + printable(args.size() > 1 ? args[1] : "") + "\n";
    return STATUS_FAILED;
}

// One cell of the scan output. Quality is the signal's height above the noise floor, held within 0
// to 94: -60 dBm over a floor of -95 gives 35/94, and a signal below the floor gives 0.
std::string cell_lines(const scene_neighbour& n, int number, int noise_floor)
{
    char head[64];
    snprintf(head, sizeof(head), "          Cell %02d - Address: ", number);
    int chan = scene_freq_to_chan(n.freq);
    return head + mac_to_string(n.bssid) + "\n                    Channel:" + std::to_string(chan) +
           "\n                    Frequency:" + ghz(n.freq) + " (Channel " + std::to_string(chan) + ")" +
           "\n                    Quality=" + std::to_string(std::max(0, std::min(94, n.signal - noise_floor))) +
           "/94  Signal level=" + std::to_string(n.signal) + " dBm" + "\n                    ESSID:\"" +
           printable(n.ssid) + "\"\n";
}

// Answers a scan or a channel list from the scene and changes nothing in it.
int iwlist(sim* s, const words& args, std::string* out)
{
    scene_radio* radio = nullptr;
    scene_vap* vap = nullptr;
    if (args.empty() || !find_interface(s, args[0], &radio, &vap)) {
        return no_device(args.empty() ? "" : args[0], out);
    }
    if (args.size() == 2 && (args[1] == "scanning" || args[1] == "scan")) {
        *out = args[0] + "  Scan completed :\n";
        int number = 0;
        for (const scene_neighbour& n : s->sc.neighbours) {
            // Neighbours on channel numbers the radio lacks are skipped. The count goes up just
            // for those printed, so cells run 01, 02, 03 without gaps.
            if (channel_numbered(*radio, scene_freq_to_chan(n.freq)) != nullptr) {
                *out += cell_lines(n, ++number, radio->noise_floor);
            }
        }
        return 0;
    }
    if (args.size() == 2 && (args[1] == "channel" || args[1] == "frequency" || args[1] == "freq")) {
        *out = args[0] + "  " + std::to_string(radio->channels.size()) + " channels in total; available frequencies :\n";
        for (const scene_channel& ch : radio->channels) {
            *out += "          Channel " + std::to_string(scene_freq_to_chan(ch.freq)) + " : " + ghz(ch.freq) + "\n";
        }
        const scene_channel* cur = channel_numbered(*radio, radio->channel);
        // The line is left out when the radio's channel is not in its list.
        if (cur != nullptr) {
            *out += "          Current Frequency:" + ghz(cur->freq) + " (Channel " + std::to_string(radio->channel) + ")\n";
        }
        return 0;
    }
    *out = "iwlist: unknown command \"" + printable(args.size() > 1 ? args[1] : "") + "\"\n";
    return STATUS_FAILED;
}

// The name serves twice, as the script's file name in DIR/bin and as the first word tool_run looks
// for. The function gets the words after it, fills in the output and returns the exit status.
struct tool {
    const char* name;
    int (*run)(sim* s, const words& args, std::string* out);
};

const tool tools[] = {{"iwconfig", iwconfig}, {"iwpriv", iwpriv}, {"iwlist", iwlist}};

}  // namespace

// Writes one script per tool, replacing those of an earlier run, and stops at the first failure
// with the reason in error.
bool tools_install(const sim& s, std::string* error)
{
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for the one set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::error_code ec;
    std::filesystem::path bin = std::filesystem::path(s.dir) / "bin";
    std::filesystem::create_directories(bin, ec);
    if (n <= 0 || ec) {
        *error = "cannot create " + bin.string();
        return false;
    }
    self[n] = '\0';
    for (const tool& t : tools) {
        std::filesystem::path path = bin / t.name;
        std::ofstream script(path, std::ios::trunc);
        // The directory is made absolute because the script may be started from anywhere. exec
        // lets the simulator's exit status become the script's, and "$@" passes arguments with
        // blanks in them unsplit.
        script << "#!/bin/sh\nexec " << quoted(self) << " tool " << quoted(std::filesystem::absolute(s.dir).string()) << " " << t.name << " \"$@\"\n";
        // Closed before the test so that an error in writing out the buffer shows in the stream's
        // state.
        script.close();
        if (!script || chmod(path.c_str(), 0755) != 0) {
            *error = "cannot write " + path.string();
            return false;
        }
    }
    return true;
}

// Runs the tool named by the first word and records the request with its status, failed ones
// included. An unknown or missing name gives status 2 and is not recorded.
int tool_run(sim* s, const std::vector<std::string>& argv, std::string* out)
{
    for (const tool& t : tools) {
        if (!argv.empty() && argv[0] == t.name) {
            int status = t.run(s, words(argv.begin() + 1, argv.end()), out);
            record_request(s, {{"kind", "tool"}, {"argv", argv}, {"status", status}});
            return status;
        }
    }
    *out = "wifisim: no tool \"" + printable(argv.empty() ? "" : argv[0]) + "\"\n";
    return 2;
}

// Whether a 40 MHz mode has its secondary channel below the primary: true for 12 (11NGHT40MINUS),
// false for 11 and 13, and false for a number not in the table.
bool phy_mode_below(int mode)
{
    for (const phy_mode_text& m : phy_modes) {
        if (m.mode == mode) {
            return std::string(m.text).find("MINUS") != std::string::npos;
        }
    }
    return false;
}

}  // namespace wifisim
