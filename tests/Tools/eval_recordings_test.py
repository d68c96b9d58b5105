"""The scoring of tools/eval_recordings.py on a small made-up table: which phrases a transcript says, which spots
count as found or false, and how the package's transcript and grammar lines are read."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import eval_recordings as er  # noqa: E402

PHRASES = ["four of clubs", "queen of clubs", "ill disposed", "young man", "ten of clubs"]


class PhrasesSaid(unittest.TestCase):
    def test_table(self):
        cases = [
            ("eight of spades four of clubs seven of hearts", ["four of clubs"]),
            # "four" then another card: "four of clubs" is not said.
            ("four queen of clubs", ["queen of clubs"]),
            ("ill disposed and rather ill disposed", ["ill disposed", "ill disposed"]),
            # Whole words only: "often of clubs" does not hold "ten of clubs".
            ("often of clubs", []),
            ("he was not an ill disposed young man", ["ill disposed", "young man"]),
            ("", []),
        ]
        for transcript, said in cases:
            with self.subTest(transcript=transcript):
                self.assertEqual(sorted(er.phrases_said(transcript, PHRASES)), sorted(said))


class Score(unittest.TestCase):
    def test_table(self):
        # (said, spot texts, found texts, false texts, left unspotted)
        cases = [
            (["ill disposed", "young man"], ["young man", "ill disposed"], ["young man", "ill disposed"], [], []),
            # The same phrase twice where it is said once: the second is false.
            (["ill disposed"], ["ill disposed", "ill disposed"], ["ill disposed"], ["ill disposed"], []),
            # Said twice, spotted once.
            (["ill disposed", "ill disposed"], ["ill disposed"], ["ill disposed"], [], ["ill disposed"]),
            # A phrase of another file.
            (["queen of clubs"], ["four of clubs", "queen of clubs"], ["queen of clubs"], ["four of clubs"], []),
            ([], ["ten of clubs"], [], ["ten of clubs"], []),
            (["young man"], [], [], [], ["young man"]),
        ]
        for said, texts, found, false, left in cases:
            with self.subTest(said=said, spots=texts):
                spots = [(t, 100.0 * k, 100.0 * k + 500.0) for k, t in enumerate(texts)]
                f, fl, lf = er.score(said, spots)
                self.assertEqual([s[0] for s in f], found)
                self.assertEqual([s[0] for s in fl], false)
                self.assertEqual(lf, left)

    def test_totals_sum_the_files(self):
        rows = [
            {"said": ["ten of clubs"], "spots": {"A": [("ten of clubs", 0, 1)], "B": []}},
            {"said": ["ill disposed", "young man"], "spots": {"A": [("young man", 0, 1), ("ten of clubs", 2, 3)],
                                                              "B": [("ill disposed", 0, 1), ("young man", 2, 3)]}},
            {"said": [], "spots": {"A": [], "B": [("four of clubs", 0, 1)]}},
        ]
        self.assertEqual(er.totals(rows, "A"), (2, 3, 1))
        self.assertEqual(er.totals(rows, "B"), (2, 3, 1))

    def test_flag_rises_against_the_calls_spots(self):
        # (rise ms, phrase start ms) each; a spot is taken by one rise only.
        spots = [("young man", 1000.0, 1500.0), ("ill disposed", 3000.0, 3600.0)]
        self.assertEqual(er.flag_agreement([(1800.0, 1100.0), (4000.0, 3140.0)], spots), (2, 0, 0))
        self.assertEqual(er.flag_agreement([(1800.0, 1100.0), (1810.0, 1110.0)], spots), (1, 1, 1))
        self.assertEqual(er.flag_agreement([], spots), (0, 0, 2))


class PackageFiles(unittest.TestCase):
    def test_transcript_and_grammar_lines(self):
        with tempfile.TemporaryDirectory() as d:
            transcript = os.path.join(d, "transcription")
            with open(transcript, "w") as f:
                f.write("<s> ten of clubs  </s> (001)\n<s> He was NOT an ill disposed young man </s> (s-0880)\n\n")
            self.assertEqual(er.transcript_lines(transcript),
                             {"001": "ten of clubs", "s-0880": "he was not an ill disposed young man"})
            grammar = os.path.join(d, "g.gram")
            with open(grammar, "w") as f:
                f.write("#JSGF V1.0;\ngrammar g;\npublic <move> = go forward  ten meters;\n"
                        "public <move2> = go <direction>;\n")
            self.assertEqual(er.grammar_sentence(grammar), "go forward ten meters")


if __name__ == "__main__":
    unittest.main()
