"""Draws how the cost of each workload grows with the number of keys, from the
rounds kvx_bench wrote with --json: one chart a workload, one line a store,
the time per key (per lookup, per replacement) against N, both axes
logarithmic, so that a flat line grows as the number of keys does and a
rising one faster.

Also draws every workload side by side at the largest N, one bar a store
(workloads.svg), so that the stores can be compared at a glance.

Usage: /usr/bin/python3 bench/charts.py RESULTS.json OUTPUT_FOLDER
Writes OUTPUT_FOLDER/<workload>.svg and workloads.svg (Debian's python3-matplotlib).
"""

import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("svg")
matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text: smaller files
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter, NullFormatter  # noqa: E402

WORKLOADS = ["build", "open", "lookup", "scan", "filter", "update"]
UNIT = {"lookup": "lookup", "update": "replacement"}
STYLE = {"floor": ("0.5", "--"), "KVX": ("C3", "-"), "SQLite": ("C0", "-"), "LMDB": ("C2", "-"),
         "gdbm": ("C1", "-")}


def main(results, folder):
    with open(results) as f:
        data = json.load(f)
    os.makedirs(folder, exist_ok=True)
    per_op = data["per_operation"]
    written = []
    for workload in WORKLOADS:
        fig, ax = plt.subplots(figsize=(6, 4))
        drawn = False
        for store in data["stores"]:
            xs, ys, lows, highs = [], [], [], []
            for n in data["sizes"]:
                rounds = data["seconds"].get(f"{workload}/{n}/{store}")
                if not rounds:
                    continue
                items = per_op.get(workload, n)
                xs.append(n)
                ys.append(statistics.median(rounds) / items * 1e9)
                lows.append(min(rounds) / items * 1e9)
                highs.append(max(rounds) / items * 1e9)
            if not xs:
                continue
            colour, line = STYLE.get(store, ("k", "-"))
            ax.plot(xs, ys, line, marker="o", color=colour, label=store)
            ax.fill_between(xs, lows, highs, color=colour, alpha=0.15, linewidth=0)
            drawn = True
        if not drawn:
            plt.close(fig)
            continue
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xticks(data["sizes"], [str(n) for n in data["sizes"]])
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
        ax.set_xlabel("keys in the store (N)")
        ax.set_ylabel(f"ns per {UNIT.get(workload, 'key')}")
        ax.set_title(f"{workload}: time per {UNIT.get(workload, 'key')} (median; band: fastest to slowest round)",
                     fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
        fig.tight_layout()
        path = os.path.join(folder, f"{workload}.svg")
        fig.savefig(path, metadata={"Date": None})
        plt.close(fig)
        written.append(path)
    written.append(draw_bars(data, folder))
    for path in written:
        print(path, file=sys.stderr)


def draw_bars(data, folder):
    """Each workload at the largest N, one bar a store: the median time per
    key, with the fastest and slowest round as the error bar."""
    n = max(data["sizes"])
    stores = list(data["stores"])
    fig, ax = plt.subplots(figsize=(8, 4))
    width = 0.8 / max(len(stores), 1)
    for i, store in enumerate(stores):
        xs, ys, errs = [], [[], []], []
        for w, workload in enumerate(WORKLOADS):
            rounds = data["seconds"].get(f"{workload}/{n}/{store}")
            if not rounds:
                continue
            items = data["per_operation"].get(workload, n)
            median = statistics.median(rounds) / items * 1e9
            xs.append(w + (i - (len(stores) - 1) / 2) * width)
            errs.append(median)
            ys[0].append(median - min(rounds) / items * 1e9)
            ys[1].append(max(rounds) / items * 1e9 - median)
        if xs:
            colour, _ = STYLE.get(store, ("k", "-"))
            ax.bar(xs, errs, width, yerr=ys, color=colour, label=store, capsize=2, error_kw={"linewidth": 0.6})
    ax.set_yscale("log")
    ax.set_xticks(range(len(WORKLOADS)), [f"{w}\n(ns per {UNIT.get(w, 'key')})" for w in WORKLOADS], fontsize=8)
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.set_title(f"Every workload at N = {n}: median time per key (lower is faster; bars: fastest to slowest round)",
                 fontsize=9)
    ax.grid(True, axis="y", which="both", alpha=0.3)
    ax.legend(fontsize=8, ncol=len(stores))
    fig.tight_layout()
    path = os.path.join(folder, "workloads.svg")
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return path


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
