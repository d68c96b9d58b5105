#!/usr/bin/python3
"""Draws the echo cancellers' ERLE over time beside the peers' on the same echo scene.

Reads the series the echo quality tests write when KVE_VOICE_PLOT_DIR names a directory (erle-<canceller>.csv,
scene-mono.csv, scene-stereo.csv) and writes one PNG: the one-loudspeaker cancellers above, the two-loudspeaker
ones below, with the echo-path change, the start of the far-end speech and the double talk marked.

    KVE_VOICE_PLOT_DIR=$PWD/build/erle ctest --test-dir build/release -R EchoQuality
    /usr/bin/python3 tests/VoiceQuality/plot_erle.py build/erle [docs/voice-front-end-erle.png]
"""
import csv
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (the backend is chosen first)

REPO = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_OUT = REPO / "docs" / "voice-front-end-erle.png"

# (file stem, label, colour, line style, line width) per panel; the subband cancellers at 512/128 unless labelled.
# SbAECV1 and SbAECV2 cancel alike to within a hair, so V1 is drawn wide beneath V2's dashes.
PANELS = [
    ("mono", "One loudspeaker", [
        ("V1", "SbAECV1", "#9ecae1", "-", 4.0),
        ("V2", "SbAECV2", "tab:blue", "--", 1.4),
        ("V3", "SbAECV3", "tab:green", "-.", 1.4),
        ("V1-at-256-128", "SbAECV1 at 256/128", "tab:purple", "-", 1.4),
        ("speexdsp-mono", "speexdsp", "tab:gray", "-", 1.4),
        ("webrtc-mono", "WebRTC", "black", ":", 1.6),
    ]),
    ("stereo", "Two loudspeakers", [
        ("stereo", "SbStereoAECV1", "tab:red", "-", 1.4),
        ("speexdsp-stereo", "speexdsp", "tab:gray", "-", 1.4),
        ("webrtc-stereo", "WebRTC", "black", ":", 1.6),
    ]),
]


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_series(directory, stem):
    rows = read_rows(directory / f"erle-{stem}.csv")
    return [float(r["seconds"]) for r in rows], [float(r["erle_db"]) for r in rows]


def read_marks(directory, scene):
    return {r["mark"]: float(r["seconds"]) for r in read_rows(directory / f"scene-{scene}.csv")}


def missing_files(directory):
    names = [f"scene-{scene}.csv" for scene, _, _ in PANELS]
    names += [f"erle-{stem}.csv" for _, _, series in PANELS for stem, *_ in series]
    return [n for n in names if not (directory / n).is_file()]


def draw(directory, out):
    plt.rcParams.update({"font.size": 10, "font.family": "DejaVu Sans"})
    fig, axes = plt.subplots(len(PANELS), 1, figsize=(11, 8), sharex=True, constrained_layout=True)
    for ax, (scene, title, series) in zip(axes, PANELS):
        marks = read_marks(directory, scene)
        ax.axvspan(marks["double talk"], marks["double talk end"], color="0.88", zorder=0, label="double talk")
        end = 0.0
        for stem, label, colour, style, width in series:
            t, erle = read_series(directory, stem)
            ax.plot(t, erle, color=colour, linestyle=style, linewidth=width, label=label)
            end = max(end, t[-1] + 0.25)
        for mark, text in (("path change", "echo path changes"), ("speech", "far-end speech starts")):
            ax.axvline(marks[mark], color="0.35", linestyle="--", linewidth=1)
            ax.annotate(text, (marks[mark], 1), xycoords=("data", "axes fraction"), xytext=(4, -4),
                        textcoords="offset points", ha="left", va="top", fontsize=9, color="0.25")
        ax.axhline(0, color="0.6", linewidth=0.8)
        ax.set_title(title, loc="left")
        ax.set_ylabel("ERLE (dB, 0.5 s windows)")
        ax.set_ylim(-10, 60)
        ax.set_xlim(0, end)
        ax.grid(True, color="0.9", linewidth=0.6)
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    axes[-1].set_xlabel("time (s)")
    out.parent.mkdir(parents=True, exist_ok=True)
    # No software stamp: the same series give the same bytes.
    fig.savefig(out, dpi=100, metadata={"Software": None})


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(f"usage: {argv[0]} CSV_DIR [OUT.png]\n")
        return 2
    directory = pathlib.Path(argv[1])
    out = pathlib.Path(argv[2]) if len(argv) == 3 else DEFAULT_OUT
    missing = missing_files(directory)
    if missing:
        sys.stderr.write(f"{argv[0]}: {directory} lacks {', '.join(missing)}\n")
        return 1
    draw(directory, out)
    print(f"plot_erle: wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
