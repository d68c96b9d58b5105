"""Helpers of gen_recognizer_model.py: speech rendering, the library's front end and compiler, the network."""
