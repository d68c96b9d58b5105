"""Runs of equal state labels in stored recordings: how long each label is held at a stretch.

Usage: speaker_label_runs.py RECORDING...  (each RECORDING: the frame labels, comma-separated)
prints, per label present (ascending): label shortest longest, the run lengths counted over every recording.
"""
import itertools
import sys


def main():
    runs = {}
    for arg in sys.argv[1:]:
        labels = [int(v) for v in arg.split(",") if v]
        for label, group in itertools.groupby(labels):
            runs.setdefault(label, []).append(len(list(group)))
    for label in sorted(runs):
        print(label, min(runs[label]), max(runs[label]))


if __name__ == "__main__":
    main()
