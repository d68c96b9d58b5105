#!/usr/bin/python3
"""The ZPT feature's figures as docs/embedding.md states them, measured with the page's own program.

Builds the page's zpt.c (the C block of its "Voice energy: the ZPT calls" section, taken from the page as it
stands) against a build tree (--build, default build/release) or an installed prefix (--prefix, through
pkg-config), makes its inputs and prints each figure in the page's words:

- steady tones and white noise in the 1.25 to 5 kHz band: the ambient energy over a^2 and over sigma^2, and the
  smallest tone amplitude the ambient energy saturates at;
- tones outside the band, on the transform's bins (1 and 5.5 kHz) and between them;
- eight sentences spoken back to back at five peak levels: the share of frames whose voiced and ambient energies
  stand at the clamp;
- when the voice flag first rises: after 2 s of digital silence, after 2 s of faint white noise, and for two short
  sentences alone.

Speech comes from espeak-ng in voices no model of the project learnt (see tools/voice_corpus.py: en-us+m3 and
en-gb-x-gbcwmd), converted to 16 kHz 16-bit by sox without dither; noise comes from a generator of fixed seed. The
output is the same on every run.

    tools/zpt_figures.py [--build build/release | --prefix PREFIX]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

RATE = 16000
FRAME = 256
CLAMP = 2147483647
FULL_SCALE = 32768.0
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "docs", "embedding.md")
SECTION = "## Voice energy: the ZPT calls"
VOICES = ("en-us+m3", "en-gb-x-gbcwmd")
SENTENCES = [
    "Please open the garage door before dinner.",
    "How long does it take to drive to the airport from here?",
    "Play some quiet music in the living room.",
    "Remind me to call my sister at six tomorrow evening.",
    "The weather will turn cold and windy after midnight.",
    "Turn the kitchen lights down a little, please.",
    "What time does the last train leave for the city?",
    "Add milk, bread and two dozen eggs to the shopping list.",
]
# Sentences shorter than the flag's start-up of about 2 s.
SHORT_SENTENCES = [("en-us+m3", "Set a timer for ten minutes."),
                   ("en-gb-x-gbcwmd", "Open the window in the bedroom.")]
FAINT_NOISE_DBFS = -60.0
LINE = re.compile(r"^\s*([0-9.]+) s\s+voiced\s+(\d+)\s+ambient\s+(\d+)\s+voice\s+(\d)$")


def page_program():
    """The first C block after the section's heading, as the page prints it."""
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    start = text.index(SECTION)
    block = re.search(r"^```c\n(.*?)^```$", text[start:], re.S | re.M)
    if block is None:
        sys.exit("zpt_figures: no C block in the section %r of %s" % (SECTION, PAGE))
    return block.group(1)


def build_program(args, folder):
    source = os.path.join(folder, "zpt.c")
    binary = os.path.join(folder, "zpt")
    with open(source, "w", encoding="utf-8") as f:
        f.write(page_program())
    if args.prefix:
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(args.prefix, "lib", "pkgconfig"))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "kve"], env=env, check=True,
                               capture_output=True, text=True).stdout.split()
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "kve"], env=env, check=True,
                                capture_output=True, text=True).stdout.strip()
    else:
        libdir = os.path.abspath(os.path.join(args.build, "Source"))
        flags = ["-I" + os.path.join(ROOT, "include"), "-L" + libdir, "-lkve"]
    subprocess.run(["cc", "-std=c11", "-Wall", "-Werror", "-o", binary, source] + flags +
                   ["-Wl,-rpath," + libdir], check=True)
    return binary


class Runner:
    """Writes samples as the program's raw input and reads back its frames."""

    def __init__(self, binary, folder):
        self.binary = binary
        self.path = os.path.join(folder, "input.raw")

    def __call__(self, samples):
        pcm = np.clip(np.round(samples), -32768, 32767).astype("<i2")
        pcm.tofile(self.path)
        out = subprocess.run([self.binary, self.path], check=True, capture_output=True, text=True).stdout
        rows = [LINE.match(line) for line in out.splitlines()]
        if len(rows) != len(pcm) // FRAME or not all(rows):
            sys.exit("zpt_figures: the program printed something else than one line a frame")
        return np.array([[float(m.group(1))] + [int(m.group(i)) for i in (2, 3, 4)] for m in rows])


def speak(voice, text):
    """The sentence said by the voice, at 16 kHz in 16-bit units (float)."""
    wav = subprocess.run(["espeak-ng", "-v", voice, "--stdout", text], check=True, capture_output=True).stdout
    raw = subprocess.run(["sox", "-R", "-D", "-t", "wav", "-", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                          "-r", str(RATE), "-"], input=wav, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64)


def at_peak(x, dbfs):
    return x * (FULL_SCALE * 10 ** (dbfs / 20) / np.max(np.abs(x)))


def tone(freq, amplitude, seconds):
    t = np.arange(int(seconds * RATE)) / RATE
    return amplitude * np.sin(2 * np.pi * freq * t)


def settled(frames):
    """The ambient energy over the last second."""
    return frames[-RATE // FRAME:, 2].mean()


def first_flag(frames, after):
    """Seconds from `after` to the end of the first frame flagged, or None."""
    hits = np.nonzero(frames[:, 3])[0]
    return None if len(hits) == 0 else frames[hits[0], 0] - after


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    where.add_argument("--prefix")
    args = parser.parse_args()
    rng = np.random.default_rng(20240611)

    with tempfile.TemporaryDirectory() as folder:
        run = Runner(build_program(args, folder), folder)

        print("Steady tones and white noise, 10 s each; the ambient energy over the last second:")
        for freq in (1500, 2000, 2750, 3300, 4400):
            ratios = [settled(run(tone(freq, a, 10))) / a**2 for a in (100, 300, 600)]
            print("  tone %4d Hz, a = 100, 300, 600: ambient / a^2 = %s" %
                  (freq, ", ".join("%.0f" % r for r in ratios)))
        for sigma in (100, 300, 600):
            noise = rng.normal(0.0, sigma, 10 * RATE)
            print("  white noise sigma = %d: ambient / sigma^2 = %.0f" % (sigma, settled(run(noise)) / sigma**2))
        low, high = 1, 32767  # the ambient energy of a 2 kHz tone reaches the clamp from `high` on
        while high - low > 1:
            mid = (low + high) // 2
            if run(tone(2000, mid, 10))[-1, 2] == CLAMP:
                high = mid
            else:
                low = mid
        print("  a 2 kHz tone saturates the ambient energy from a = %d (%.1f dBFS)" %
              (high, 20 * np.log10(high / FULL_SCALE)))

        print("Tones outside the band, a = 300, 10 s: ambient / a^2 (near 4,090 on a bin in the band)")
        for freq in (1000, 1100, 1200, 5100, 5500, 5600):
            print("  %4d Hz: %.1f" % (freq, settled(run(tone(freq, 300, 10))) / 300**2))

        speech = np.concatenate([speak(VOICES[i % 2], s) for i, s in enumerate(SENTENCES)])
        print("Eight sentences back to back (%s alternating, %.1f s):" % (" and ".join(VOICES), len(speech) / RATE))
        for dbfs in (-3, -6, -9, -12, -20):
            frames = run(at_peak(speech, dbfs))
            print("  peaking at %d dBFS: voiced at the clamp in %.0f%% of the frames, ambient in %.0f%%" %
                  (dbfs, 100 * np.mean(frames[:, 1] == CLAMP), 100 * np.mean(frames[:, 2] == CLAMP)))

        print("The first voice flag, the same sentences peaking at -12 dBFS:")
        spoken = at_peak(speech, -12)
        lead = 2 * RATE
        silence = np.concatenate([np.zeros(lead), spoken])
        faint = rng.normal(0.0, FULL_SCALE * 10 ** (FAINT_NOISE_DBFS / 20), lead + len(spoken))
        for name, x in (("after 2 s of digital silence", silence),
                        ("after 2 s of white noise at %d dBFS RMS, under the speech too" % FAINT_NOISE_DBFS,
                         faint + silence)):
            flag = first_flag(run(x), lead / RATE)
            print("  %s: %s" % (name, "none" if flag is None else "%.2f s into the speech" % flag))
        for voice, text in SHORT_SENTENCES:
            short = at_peak(speak(voice, text), -12)
            flag = first_flag(run(short), 0.0)
            print("  \"%s\" (%s, %.2f s) alone: %s" % (text, voice, len(short) / RATE,
                                                      "none" if flag is None else "at %.2f s" % flag))


if __name__ == "__main__":
    main()
