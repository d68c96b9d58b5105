"""A lexicon for kve_phrases pronouncing words the way the model generator pronounces its phrases' words: the phones
espeak-ng gives in the en-us and then the en-gb dialect, through the generator's own phonemiser
(voice_corpus.phonemes), the second kept only where it differs.

  phrase_lexicon.py PATH START_OFFSET FLAGS WORD...
      Writes the lexicon, its header lines first, and prints the number of words it holds.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import voice_corpus  # noqa: E402


def main(argv):
    path, offset, flags, words = argv[1], int(argv[2]), int(argv[3]), argv[4:]
    lines = ["#@ start-offset %d" % offset, "#@ flags %d" % flags, "#@ frame-ms 10"]
    for word in words:
        alternatives = []
        for dialect in ("en-us", "en-gb"):
            said = " ".join(p for group in voice_corpus.phonemes(dialect, word) for p in group)
            if said not in alternatives:
                alternatives.append(said)
        lines.append("\t".join([word] + alternatives))
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    print(len(words))


if __name__ == "__main__":
    main(sys.argv)
