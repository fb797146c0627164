// csicap: copies one radio's CFR capture stream from the driver's debugfs
// file into a raw file under /tmp, until CTRL+C.
#ifndef CSICAP_H
#define CSICAP_H

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

// The output never grows past this; a block that would end beyond it is
// written at the start of the file instead.
constexpr off_t CSICAP_RING_SIZE = 0x800000;
constexpr size_t CSICAP_BLOCK_SIZE = 4096;
constexpr size_t CSICAP_PATH_LEN = 128;

// The interface of -i (the last one given), or the exit status after a
// command-line error. Returns -1 to go on.
int csicap_parse_options(int argc, char** argv, const char** ifname);

// Path of the driver's capture file of an interface, below the debugfs
// root. Returns 0 when it does not fit the buffer.
int csicap_capture_path(const char* ifname, char* path, size_t len);

// "/tmp/cfr_dump_<if>_<local time>.bin" for the time `now`.
int csicap_output_path(const char* ifname, time_t now, char* path, size_t len);

// Opens the output file: write-only, created 0600 if absent, neither
// truncated nor appended, never through a symbolic link, and only when it
// is a regular file. Returns the descriptor or -1.
int csicap_open_output(const char* path);

// Moves one block (at most CSICAP_BLOCK_SIZE bytes) from in_fd to out_fd
// under the ring rule. Returns 0 when a block was handled (or the read
// gave nothing), -1 when rewinding the output failed.
int csicap_copy_block(int in_fd, int out_fd);

// Copies until *stop is set or a SIGINT is pending. SIGINT must be blocked
// by the caller; it is let through only while waiting, so a CTRL+C is never
// missed, also while the input stays readable. Returns the exit status.
int csicap_copy_loop(int in_fd, int out_fd, const volatile sig_atomic_t* stop, const sigset_t* wait_mask);

// The whole program; returns the exit status.
int csicap_main(int argc, char** argv);

#endif
