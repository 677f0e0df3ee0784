#!/usr/bin/python3
"""Plots training and validation loss by epoch from nnue_train's output.

Usage: tools/plot_training.py LOG [LOG ...] OUT.png
Several logs (a pretraining run, then the runs that resumed from it) are
drawn one after the other, each stage labelled by its file name.
Needs Debian's python3-matplotlib.
"""
import os
import re
import sys

EPOCH = re.compile(r"^epoch (\d+)\s+lr \S+\s+train loss (\S+)\s+val loss (\S+)")


def read_log(path):
    rows = []
    with open(path) as log:
        for line in log:
            m = EPOCH.match(line)
            if m:
                rows.append((float(m.group(2)), float(m.group(3))))
    return rows


def main():
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(__doc__.strip())
        return
    flags = [a for a in args if a.startswith("-") and a != "-"]
    if flags or len(args) < 2:
        print(("Unknown option " + flags[0] + "\n\n" if flags else "") + __doc__.strip(), file=sys.stderr)
        sys.exit(2)
    # Only now: the usage needs no matplotlib
    try:
        import matplotlib
    except ImportError:
        print("plot_training.py needs matplotlib: apt-get install python3-matplotlib", file=sys.stderr)
        sys.exit(1)
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    logs, out = args[:-1], args[-1]
    fig, ax = plt.subplots(figsize=(8, 4.5))
    start = 0
    for i, path in enumerate(logs):
        rows = read_log(path)
        if not rows:
            sys.exit("no epoch lines in " + path)
        x = list(range(start + 1, start + len(rows) + 1))
        ax.plot(x, [r[0] for r in rows], marker="o", color="tab:blue",
                label="training" if i == 0 else None)
        ax.plot(x, [r[1] for r in rows], marker="s", color="tab:orange",
                label="validation" if i == 0 else None)
        if start:
            ax.axvline(start + 0.5, color="gray", linestyle=":")
        ax.text(start + 1, ax.get_ylim()[1], os.path.basename(path), va="top", fontsize=8)
        start += len(rows)
    ax.set_xlabel("epoch")
    ax.set_ylabel("loss (squared win-probability error)")
    ax.grid(alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, dpi=100)


if __name__ == "__main__":
    main()
