#!/usr/bin/python3
"""Plots training and validation loss by epoch from nnue_train's output.

Usage: tools/plot_training.py TRAIN.log OUT.png [title]
Needs Debian's python3-matplotlib.
"""
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_log(path):
    epochs, train, val = [], [], []
    pattern = re.compile(r"^epoch (\d+)\s+lr \S+\s+train loss (\S+)\s+val loss (\S+)")
    with open(path) as log:
        for line in log:
            m = pattern.match(line)
            if m:
                epochs.append(int(m.group(1)))
                train.append(float(m.group(2)))
                val.append(float(m.group(3)))
    return epochs, train, val


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    epochs, train, val = read_log(sys.argv[1])
    if not epochs:
        sys.exit("no epoch lines in " + sys.argv[1])
    fig, ax = plt.subplots(figsize=(7, 4))
    ax.plot(epochs, train, marker="o", label="training")
    ax.plot(epochs, val, marker="o", label="validation")
    ax.set_xlabel("epoch")
    ax.set_ylabel("loss (squared win-probability error)")
    ax.set_title(sys.argv[3] if len(sys.argv) > 3 else "nnue_train")
    ax.grid(alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
