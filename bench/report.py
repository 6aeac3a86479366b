#!/usr/bin/env python3
"""Prints the benchmark's medians, ratios and peak memory; optionally as a Markdown table.

    report.py COMPUTE_JSON WRITE_JSON RSS_1MIB_KB RSS_LARGE_KB SIZE_LABEL ROUNDS [MARKDOWN_FILE]

Wall-clock time is what the targets are stated in. CPU time (user + system) is shown beside
it because it barely moves when other work shares the machine, while wall-clock time does.
"""
import json
import os
import platform
import statistics
import subprocess
import sys

PROGRAMS = ["quibrel", "mawk", "perl", "floor", "io8k"]
RATIOS = ["mawk", "perl", "floor", "io8k"]
TARGETS = ("Targets: compute-bound quibrel/mawk <= 0.35x; write-bound quibrel/floor <= 1.10x; "
           "peak RSS <= 3072 KiB, and within 256 KiB between the two inputs.")


def rounds_of(path):
    """Wall-clock and CPU seconds per program, one entry per round, in round order."""
    wall, cpu = {}, {}
    for result in json.load(open(path))["results"]:
        name = result["command"]
        wall.setdefault(name, []).extend(result["times"])
        # One run per entry: its mean user and system times are that run's own.
        cpu.setdefault(name, []).append(result["user"] + result["system"])
    return wall, cpu


def medians(times):
    return {name: statistics.median(values) for name, values in times.items()}


def minima(times):
    return {name: min(values) for name, values in times.items()}


def spread(bound, wall):
    """The lowest and highest quibrel/other ratio within one round: how much the machine let
    the timings wander."""
    parts = []
    for other in RATIOS:
        ratios = [q / o for q, o in zip(wall["quibrel"], wall[other])]
        parts.append(f"quibrel/{other} {min(ratios):.2f}x-{max(ratios):.2f}x")
    return f"- {bound}, per round: " + ", ".join(parts)


def first_line(command):
    try:
        output = subprocess.run(command, capture_output=True, text=True, check=False)
        return (output.stdout or output.stderr).splitlines()[0].strip()
    except (OSError, IndexError):
        return "unknown"


def machine():
    """One line on the machine and the tools, so a table can be told apart from another."""
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as meminfo:
        memory_kib = int(meminfo.readline().split()[1])
    load = open("/proc/loadavg").read().split()[0]
    return (f"Machine: {model}, {os.cpu_count()} CPUs, {memory_kib / 2**20:.0f} GiB, "
            f"Linux {platform.release()}; load average {load} at the end. "
            f"{first_line(['mawk', '-W', 'version'])}; perl "
            f"{first_line(['perl', '-e', 'print $^V'])}; {first_line(['hyperfine', '--version'])}.")


def table(rows, what):
    head = ["bound", *[f"{p} (s)" for p in PROGRAMS], *[f"quibrel/{p}" for p in RATIOS]]
    lines = [f"{what}:", "", "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for bound, median in rows:
        cells = [bound, *[f"{median[p]:.3f}" for p in PROGRAMS]]
        cells += [f"{median['quibrel'] / median[p]:.2f}x" for p in RATIOS]
        lines.append("| " + " | ".join(cells) + " |")
    return lines + [""]


def main():
    (compute_wall, compute_cpu), (write_wall, write_cpu) = rounds_of(sys.argv[1]), rounds_of(
        sys.argv[2])
    rss_small, rss_large, size, rounds = int(sys.argv[3]), int(sys.argv[4]), *sys.argv[5:7]
    lines = [machine(), "", f"{rounds} alternating runs of each program on a {size} export.", ""]
    lines += table([("compute, median", medians(compute_wall)),
                    ("compute, fastest", minima(compute_wall)),
                    ("write, median", medians(write_wall)),
                    ("write, fastest", minima(write_wall))], "Wall-clock time")
    lines += [spread("compute", compute_wall), spread("write", write_wall), ""]
    lines += table([("compute, median", medians(compute_cpu)),
                    ("write, median", medians(write_cpu))], "CPU time (user + system)")
    lines += ["| quibrel peak RSS | 1 MiB input | " + size + " input | difference |",
              "|---|---|---|---|",
              f"| KiB | {rss_small} | {rss_large} | {rss_large - rss_small} |"]
    text = "\n".join(lines) + "\n"
    print(text + "\n" + TARGETS)
    if len(sys.argv) > 7:
        with open(sys.argv[7], "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
