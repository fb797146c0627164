#!/usr/bin/env python3
"""Counts the instructions of one benchmark iteration with callgrind.

Usage: bench_instructions.py BENCH_PROGRAM RESULTS_JSON [benchmark args...]

Every benchmark the arguments select runs alone under callgrind, one
warm-up iteration and then one counted iteration. Callgrind dumps its
counters where the benchmark loop starts and ends (and where the timer is
paused, so the set-up a benchmark does outside its timing stays out), and
around every selection call, so one call's cost can be read on its own.
The figures join each benchmark's entry in RESULTS_JSON:
  instructions_per_iteration
  instructions_per_item        (benchmarks that count items)
  instructions_per_call        (one figure per selection call, in order)
  max_instructions_per_call
Instruction counts do not depend on the machine's load, so they are what
two runs compare on; the times stay beside them.
"""

import glob
import json
import os
import re
import subprocess
import sys
import tempfile

# The selection entry points whose single calls are reported. Callgrind
# keeps one action per function, taken from the longer of two patterns
# that match it, so the dump before a call and the one after it need
# patterns of different lengths.
CALL_START = "qon_select_best*"
CALL_END = "qon_select_best_chan_*"
CALL_TRIGGER = re.compile(r"--dump-after=qon_select_best_chan_")

TIME_UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def callgrind_args(out_file):
    return [
        "valgrind", "--tool=callgrind", "--dump-instr=no",
        "--callgrind-out-file=" + out_file,
        "--dump-after=*benchmark::State::StartKeepRunning*",
        "--dump-before=*benchmark::State::FinishKeepRunning*",
        "--dump-before=*benchmark::State::PauseTiming*",
        "--dump-after=*benchmark::State::ResumeTiming*",
        "--dump-before=" + CALL_START,
        "--dump-after=" + CALL_END,
    ]


def read_part(path):
    trigger, summary = "", 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("desc: Trigger:"):
                trigger = line.split(":", 2)[2].strip()
            elif line.startswith("summary:"):
                summary = int(line.split()[1])
                break
    return trigger, summary


def parts_in_order(out_file):
    paths = glob.glob(out_file + ".*")
    paths.sort(key=lambda p: int(p.rsplit(".", 1)[1]))
    return [read_part(p) for p in paths]


def count_last_iteration(parts):
    """Sums the parts of the last timed loop; each part holds what ran
    since the previous dump, so a part counts when the timer ran at its
    start."""
    timing, total, calls = False, 0, []
    for trigger, instructions in parts:
        if timing:
            total += instructions
            if CALL_TRIGGER.search(trigger):
                calls.append(instructions)
        if "StartKeepRunning" in trigger:
            timing, total, calls = True, 0, []
        elif "ResumeTiming" in trigger:
            timing = True
        elif "FinishKeepRunning" in trigger or "PauseTiming" in trigger:
            timing = False
    return total, calls


def items_per_iteration(entry):
    rate = entry.get("items_per_second")
    if not rate:
        return None
    seconds = entry["cpu_time"] * TIME_UNIT_SECONDS[entry.get("time_unit", "ns")]
    return round(rate * seconds / entry["iterations"])


def measure(program, name, workdir):
    out_file = os.path.join(workdir, name + ".cg")
    json_file = os.path.join(workdir, name + ".json")
    cmd = callgrind_args(out_file) + [
        program, "--benchmark_filter=^" + re.escape(name) + "$",
        "--benchmark_min_time=1e-9", "--benchmark_min_warmup_time=1e-9",
        "--benchmark_repetitions=1",
        "--benchmark_out=" + json_file, "--benchmark_out_format=json",
    ]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total, calls = count_last_iteration(parts_in_order(out_file))
    with open(json_file, encoding="utf-8") as f:
        entry = json.load(f)["benchmarks"][0]
    figures = {"instructions_per_iteration": total}
    items = items_per_iteration(entry)
    if items:
        figures["instructions_per_item"] = round(total / items, 1)
    if calls:
        figures["instructions_per_call"] = calls
        figures["max_instructions_per_call"] = max(calls)
    return figures


def benchmark_names(program, args):
    listed = subprocess.run([program, "--benchmark_list_tests=true"] + args, check=True,
                            capture_output=True, text=True).stdout
    return [line.strip() for line in listed.splitlines() if line.strip()]


def main():
    program, results_path, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    filters = [a for a in args if a.startswith("--benchmark_filter=")]
    with open(results_path, encoding="utf-8") as f:
        results = json.load(f)
    measured = {}
    with tempfile.TemporaryDirectory(prefix="qon-bench-") as workdir:
        for name in benchmark_names(program, filters):
            measured[name] = measure(program, name, workdir)
            figures = measured[name]
            line = f"{name:<28} {figures['instructions_per_iteration']:>12,} instructions/iteration"
            if "instructions_per_item" in figures:
                line += f"  {figures['instructions_per_item']:>10,.1f}/item"
            if "max_instructions_per_call" in figures:
                line += f"  max call {figures['max_instructions_per_call']:,}"
            print(line)
    for entry in results["benchmarks"]:
        entry.update(measured.get(entry.get("run_name", entry["name"]), {}))
    with open(results_path, "w", encoding="utf-8") as f:
        json.dump(results, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
