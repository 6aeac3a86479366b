#!/usr/bin/env python3
"""Prints the benchmark's medians, ratios and peak memory; optionally as a Markdown table.

    report.py COMPUTE_JSON WRITE_JSON RSS_1MIB_KB RSS_LARGE_KB SIZE_LABEL ROUNDS [MARKDOWN_FILE]
"""
import json
import statistics
import sys

PROGRAMS = ["quibrel", "mawk", "perl", "floor"]
RATIOS = ["mawk", "perl", "floor"]
TARGETS = ("Targets: compute-bound quibrel/mawk <= 0.35x; write-bound quibrel/floor <= 1.10x; "
           "peak RSS <= 3072 KiB, and within 256 KiB between the two inputs.")


def medians(path):
    """Median wall-clock seconds per program, over all its rounds."""
    times = {}
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
    return {name: statistics.median(values) for name, values in times.items()}


def table(rows, size, rounds):
    head = ["bound", *[f"{p} (s)" for p in PROGRAMS], "quibrel/mawk", "quibrel/perl",
            "quibrel/floor"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for bound, median in rows:
        cells = [bound, *[f"{median[p]:.3f}" for p in PROGRAMS]]
        cells += [f"{median['quibrel'] / median[p]:.2f}x" for p in RATIOS]
        lines.append("| " + " | ".join(cells) + " |")
    return [f"Medians of {rounds} alternating runs each on a {size} export."] + [""] + lines


def main():
    compute, write = medians(sys.argv[1]), medians(sys.argv[2])
    rss_small, rss_large, size, rounds = int(sys.argv[3]), int(sys.argv[4]), *sys.argv[5:7]
    lines = table([("compute", compute), ("write", write)], size, rounds)
    lines += ["", "| quibrel peak RSS | 1 MiB input | " + size + " input | difference |",
              "|---|---|---|---|",
              f"| KiB | {rss_small} | {rss_large} | {rss_large - rss_small} |"]
    text = "\n".join(lines) + "\n"
    print(text + "\n" + TARGETS)
    if len(sys.argv) > 7:
        with open(sys.argv[7], "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
