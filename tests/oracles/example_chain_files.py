"""The stereo example chain on WAV files, as a user runs it through the host program.

  example_chain_files.py write PATH RATE SECONDS
      Writes a 16-bit stereo WAV file: 440 Hz on the left; 9 kHz (past the chain's cutoff) and 660 Hz on the right.
  example_chain_files.py snr IN OUT SKIP_SECONDS GAIN_DB ORDER CUTOFF_HZ OWN OTHER
      Computes the chain on IN with scipy and prints the signal-to-noise ratio in dB of OUT against it, over the
      frames after SKIP_SECONDS (the gain's glide), then the number of frames of OUT and of IN.
  example_chain_files.py float PATH RATE SECONDS [FRAME CHANNEL VALUE]...
      Writes the same tones as 32-bit float samples, each sample named by FRAME and CHANNEL set to VALUE (such as
      nan, inf or -inf).
  example_chain_files.py cut IN OUT FRAMES
      Writes OUT as IN, a WAV file written by this script, with its header unchanged but only its first FRAMES frames.
  example_chain_files.py streamed IN OUT
      Writes OUT as IN with the RIFF and data sizes a streaming writer leaves when it cannot know them (0xFFFFFFFF).
  example_chain_files.py frames PATH
      Prints the number of frames of PATH, a WAV file, and the number of its samples that are not finite.
"""
import struct
import sys

import numpy as np
from scipy.io import wavfile

from example_chain import chain


def as_float(samples):
    """Samples as the host reads them: 16-bit words over 32768."""
    return samples.astype(np.float64) / 32768.0 if samples.dtype == np.int16 else samples.astype(np.float64)


def tones(rate, seconds):
    t = np.arange(int(rate * seconds)) / rate
    left = 0.5 * np.sin(2 * np.pi * 440.0 * t)
    right = 0.3 * np.sin(2 * np.pi * 9000.0 * t) + 0.2 * np.sin(2 * np.pi * 660.0 * t)
    return np.column_stack([left, right])


def write(path, rate, seconds):
    wavfile.write(path, int(rate), np.round(tones(rate, seconds) * 32767.0).astype(np.int16))


def write_float(path, rate, seconds, changes):
    frames = tones(rate, seconds).astype(np.float32)
    for i in range(0, len(changes), 3):
        frames[int(changes[i]), int(changes[i + 1])] = float(changes[i + 2])
    wavfile.write(path, int(rate), frames)


def data_offset(data):
    """Offset of the data chunk's size field in a RIFF WAVE file."""
    at = 12
    while data[at:at + 4] != b"data":
        at += 8 + struct.unpack("<I", data[at + 4:at + 8])[0]
    return at + 4


def cut(inp, out, frames):
    data = open(inp, "rb").read()
    at = data_offset(data)
    block_align = struct.unpack("<H", data[32:34])[0]
    open(out, "wb").write(data[:at + 4 + frames * block_align])


def streamed(inp, out):
    data = bytearray(open(inp, "rb").read())
    data[4:8] = struct.pack("<I", 0xFFFFFFFF)
    at = data_offset(data)
    data[at:at + 4] = struct.pack("<I", 0xFFFFFFFF)
    open(out, "wb").write(data)


def frames(path):
    _, x = wavfile.read(path)
    print(len(x), np.count_nonzero(~np.isfinite(x)))


def snr(inp, out, skip, gain_db, order, cutoff, own, other):
    rate, x = wavfile.read(inp)
    out_rate, y = wavfile.read(out)
    assert out_rate == rate
    x, y = as_float(x), as_float(y)
    expected = chain(x, gain_db, order, cutoff, rate, own, other)
    first = int(skip * rate)
    n = min(len(expected), len(y))
    error = y[first:n] - expected[first:n]
    ratio = np.sum(expected[first:n] ** 2) / max(np.sum(error ** 2), 1e-300)
    print(repr(10.0 * np.log10(ratio)), len(y), len(x))


def main():
    if sys.argv[1] == "write":
        write(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    elif sys.argv[1] == "float":
        write_float(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), sys.argv[5:])
    elif sys.argv[1] == "cut":
        cut(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "streamed":
        streamed(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "frames":
        frames(sys.argv[2])
    else:
        snr(sys.argv[2], sys.argv[3], *(float(a) for a in sys.argv[4:10]))


main()
