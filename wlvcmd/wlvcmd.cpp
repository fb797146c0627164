/*
 * Runs a command-line script of vendor commands against the driver. The command file is parsed
 * once into a global table that recognises command names, and again for each command run, into
 * tables of that command's own attributes and responses. The options, the global table, the
 * socket, the printer and the script position travel in one wlvcmd_run, which run_tool fills in
 * that order before run_script starts. The script position is shared: whoever reads an option
 * moves it on for the next reader.
 */
#include "wlvcmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "textesc.h"
#include "wlvcmd_msg.h"
#include "wlvcmd_options.h"
#include "wlvcmd_send.h"
#include "wlvcmd_table.h"

namespace {

// One run of the tool: what the first pass read, the global table, the
// driver connection and the reply printer.
struct wlvcmd_run {
    wlvcmd_common common;
    wlvcmd_table global;
    wlvcmd_socket sock;
    wlvcmd_printer printer;
    wlvcmd_args args;
};

// Returned when nothing could be run: bad options, an unreadable command file, no socket, or a
// script without a command.
constexpr int WLVCMD_SETUP_FAILED = -2;

const char usage_text[] =
    "usage: wlvcmd -i IFNAME -f FILE [-h none|list] [-l none|LINKID]\n"
    "              --START_CMD --COMMAND [--ATTRIBUTE VALUE]... [--RESPONSE --COMMAND]... --END_CMD ...\n"
    "       wlvcmd IFNAME mode PHYMODE\n";

// The caller passes its own __LINE__, so the message tells where the option was refused.
int unsupported_command(int line)
{
    fprintf(stderr, "%s:%d Unsupported Command \n", "parseCmdinputs", line);
    return WLVCMD_BUILD_FAILED;
}

// Reads the option after --START_CMD: it must name a command.
int read_command_entry(wlvcmd_run* run, const wlvcmd_entry** command)
{
    wlvcmd_option opt;
    if (wlvcmd_read_option(run->global, &run->args, &opt) != WLVCMD_READ_ENTRY) {
        return unsupported_command(__LINE__);
    }
    // The caller keeps a pointer to this entry, which stays valid because the global table is not
    // changed once run_tool has parsed it.
    const wlvcmd_entry& entry = run->global.entries[static_cast<size_t>(opt.index)];
    if (entry.kind != WLVCMD_KIND_VENDOR_CMD) {
        fprintf(stderr, "Command not present: c = %d, entry = %zu\n", opt.index, run->global.entries.size());
        return WLVCMD_BUILD_FAILED;
    }
    *command = &entry;
    return 0;
}

// The command's own entry in its freshly parsed table.
const wlvcmd_entry* own_entry(const wlvcmd_table& cmd, const std::string& name)
{
    // The index is tested for a negative value before it is cast, since the cast would turn -1
    // into a huge position.
    int index = wlvcmd_find_name(cmd, name);
    if (index < 0 || cmd.entries[static_cast<size_t>(index)].kind != WLVCMD_KIND_VENDOR_CMD) {
        fprintf(stderr, "Command not present: c = %d, entry = %zu\n", index, cmd.entries.size());
        return nullptr;
    }
    return &cmd.entries[static_cast<size_t>(index)];
}

// --START_CMD --command ... --END_CMD: builds, sends, prints the replies.
int run_command(wlvcmd_run* run)
{
    // Each step needs the one before it: the global entry gives the name to parse for, the parsed
    // table gives the entry to build from, and only a finished message is sent.
    const wlvcmd_entry* global_entry = nullptr;
    int err = read_command_entry(run, &global_entry);
    if (err != 0) {
        return err;
    }
    wlvcmd_table cmd;
    wlvcmd_table rsp;
    wlvcmd_parse_target target{global_entry->name.c_str(), &cmd, &rsp, nullptr};
    if (wlvcmd_parse_file(run->common, target) != 0) {
        fprintf(stderr, "Failed to parse the file : %s\n", text_printable(run->common.file).c_str());
        return WLVCMD_BUILD_FAILED;
    }
    const wlvcmd_entry* command = own_entry(cmd, global_entry->name);
    if (command == nullptr) {
        return WLVCMD_BUILD_FAILED;
    }
    // Owns the message, so each return below frees it.
    wlvcmd_request req;
    err = wlvcmd_start_request(run->common, run->sock.family, cmd, *command, &req);
    if (err == 0) {
        err = wlvcmd_read_command(cmd, rsp, &run->args, &req);
    }
    if (err != 0) {
        return err;
    }
    wlvcmd_resp_info info{req.responses, &rsp};
    err = wlvcmd_send(run->sock, req.msg, info, &run->printer);
    if (err != 0) {
        fprintf(stderr, "Failed to send message to driver Error:%d\n", err);
    }
    return err;
}

// The commands of the script in order; a script without any command is a
// usage error.
int run_script(wlvcmd_run* run)
{
    // Holds the latest command's result only. A failed command does not stop the script, and a
    // later success replaces its error.
    int result = 0;
    bool ran_command = false;
    for (;;) {
        wlvcmd_option opt;
        wlvcmd_read_result read = wlvcmd_read_option(run->global, &run->args, &opt);
        if (read == WLVCMD_READ_END) {
            if (!ran_command) {
                fputs(usage_text, stderr);
                return WLVCMD_SETUP_FAILED;
            }
            return result;
        }
        // An option that gave no entry is skipped, so after a failed command the rest of its
        // options are read here against the global table until the next --START_CMD.
        if (read != WLVCMD_READ_ENTRY) {
            continue;
        }
        if (run->global.entries[static_cast<size_t>(opt.index)].kind != WLVCMD_KIND_START_CMD) {
            fprintf(stderr, "Unknown Command : %d\n", opt.index);
            continue;
        }
        ran_command = true;
        result = run_command(run);
    }
}

int run_tool(int argc, char** argv)
{
    wlvcmd_run run;
    int script_start = 0;
    if (wlvcmd_get_common_data(argc, argv, &run.common, &script_start) != 0) {
        return WLVCMD_SETUP_FAILED;
    }
    // This pass names no command and wants no response table, unlike the one in run_command. In
    // listing mode the parser also gets stdout.
    wlvcmd_parse_target target{nullptr, &run.global, nullptr, run.common.listing ? stdout : nullptr};
    if (wlvcmd_parse_file(run.common, target) != 0) {
        fprintf(stderr, "Failed to parse the file : %s\n", text_printable(run.common.file).c_str());
        return WLVCMD_SETUP_FAILED;
    }
    // Listing ends before the socket is opened, so it needs no connection to the driver.
    if (run.common.listing) {
        return 0;
    }
    if (wlvcmd_open_socket(&run.sock) != 0) {
        return WLVCMD_SETUP_FAILED;
    }
    run.printer.ifname = run.common.ifname;
    run.args = {argc, argv, script_start};
    return run_script(&run);
}

}  // namespace

int wlvcmd_main(int argc, char** argv)
{
    // The positional form is rewritten into option words and then takes the same path as a normal
    // script. The mapped pointers reach into the strings of words, so words must stay unchanged
    // until run_tool returns.
    std::vector<std::string> words;
    if (!wlvcmd_positional_form(argc, argv, &words)) {
        return run_tool(argc, argv);
    }
    std::vector<char*> mapped;
    for (std::string& word : words) {
        mapped.push_back(word.data());
    }
    // Ends the array as a real argv ends; the count passed below leaves it out.
    mapped.push_back(nullptr);
    return run_tool(static_cast<int>(words.size()), mapped.data());
}
