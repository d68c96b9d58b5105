"""The library calls the generator needs, through ctypes: MFCC tables and features, object files, names objects and
the grammar compiler."""
import ctypes as C

import numpy as np


class ImfccddParams(C.Structure):
    _fields_ = [("framePeriodMs", C.c_float), ("windowMs", C.c_float), ("sampleRate", C.c_int32),
                ("lowEdge", C.c_int32), ("bands", C.c_int32), ("firstBand", C.c_int32), ("cepstra", C.c_int32),
                ("historyLength", C.c_int32), ("meanCountCap", C.c_int32), ("options", C.c_uint32)]


class FbankParams(C.Structure):
    _fields_ = [("framePeriodMs", C.c_float), ("windowMs", C.c_float), ("sampleRate", C.c_int32),
                ("lowEdge", C.c_int32), ("bands", C.c_int32), ("bandMeans", C.POINTER(C.c_int16)),
                ("bandScales", C.POINTER(C.c_int16))]


class TypedObject(C.Structure):
    _fields_ = [("instance", C.c_void_p), ("type", C.c_void_p)]


class ObjectListNode(C.Structure):
    pass


ObjectListNode._fields_ = [("object", C.POINTER(TypedObject)), ("next", C.POINTER(ObjectListNode))]


class GrError(C.Structure):
    _fields_ = [("code", C.c_uint32), ("text", C.c_char * 1024)]


class Session(C.Structure):
    _fields_ = [("errorText", C.c_char * 256), ("ownedBlock", C.c_void_p), ("lengthContainer", C.c_void_p)]


# The MFCC front end of the model: 10 ms frames of 25 ms windows at 16 kHz, 24 mel bands from 64 Hz, 13 cepstra
# with their deltas over five frames; the filter bank's window scaling, the Q10 log table, and a cepstral mean that
# follows the centre frame over up to 100 frames with its count kept in the state.
MFCC = ImfccddParams(10.0, 25.0, 16000, 64, 24, 0, 13, 5, 100, 1 | 4 | 8 | 32)

class Kve:
    def __init__(self, path):
        lib = C.CDLL(path)
        self.lib = lib
        vp, i32, u32, u16, i16 = C.c_void_p, C.c_int32, C.c_uint32, C.c_uint16, C.c_int16
        sig = {
            "imfccddBuildTables": (vp, [C.POINTER(ImfccddParams)]),
            "imfccddGetFeats": (i32, [vp, vp, i16, C.POINTER(C.c_int16), u32, C.POINTER(C.POINTER(C.POINTER(
                C.c_int16))), C.POINTER(u32), C.POINTER(u32), vp]),
            "fexFreeArray": (None, [vp]),
            "fbankBuildTables": (vp, [C.POINTER(FbankParams)]),
            "fbankTablesFree": (None, [vp]),
            "fbankProcessWaveform": (i32, [vp, vp, i32, C.POINTER(C.c_int16), u32, C.POINTER(C.POINTER(C.POINTER(
                C.c_int16))), C.POINTER(u32), C.POINTER(u32)]),
            "qhvSessionCreate": (C.POINTER(Session), []),
            "qhvObjRead": (C.POINTER(ObjectListNode), [C.POINTER(Session), C.c_char_p]),
            "qhvObjWrite": (C.c_int, [C.POINTER(Session), C.POINTER(ObjectListNode), C.c_char_p]),
            "containerFind": (C.c_int, [C.POINTER(Session), C.c_char_p, C.POINTER(vp)]),
            "parseGrammar": (vp, [C.c_char_p, i32, vp, vp, C.POINTER(GrError)]),
            "parseWordPronunciation": (vp, [C.c_char_p, C.c_char_p, vp, u16, C.POINTER(GrError)]),
            "expandGrammar": (vp, [vp, C.POINTER(vp), u32, i32, i32, C.POINTER(GrError)]),
            "applyPhoneModels": (i32, [vp, C.POINTER(vp), i32, C.POINTER(GrError)]),
            "emitSearchNet": (vp, [vp, C.POINTER(vp), u16, i16, vp, C.c_char_p, u16, C.POINTER(GrError), C.c_float,
                                   C.c_float, C.c_float]),
            "convertSearch15to14": (vp, [vp]),
            "convertSearch14to13": (vp, [vp]),
            "convertSearch13to12": (vp, [vp]),
            "freeGrammar": (None, [vp]),
        }
        for name, (res, args) in sig.items():
            f = getattr(lib, name)
            f.restype, f.argtypes = res, args
        self.session = lib.qhvSessionCreate()
        self.tables = lib.imfccddBuildTables(C.byref(MFCC))
        if not self.tables:
            raise RuntimeError("imfccddBuildTables refused the front end's parameters")

    def error(self):
        return self.session.contents.errorText.decode(errors="replace")

    def features(self, samples):
        """The MFCC vectors (frames x 39, int16) of a whole 16 kHz waveform, each utterance from a fresh state."""
        return self._frame_block("imfccddGetFeats", lambda data, n, frames, count, width: self.lib.imfccddGetFeats(
            None, self.tables, 0, data, n, frames, count, width, None), samples)

    def _frame_block(self, call, run, samples):
        """The frames a whole-waveform call of the front end returns, as an int16 array; the call's block freed."""
        samples = np.ascontiguousarray(samples, dtype=np.int16)
        frames = C.POINTER(C.POINTER(C.c_int16))()
        count, width = C.c_uint32(), C.c_uint32()
        if not run(samples.ctypes.data_as(C.POINTER(C.c_int16)), len(samples), C.byref(frames), C.byref(count),
                   C.byref(width)):
            raise RuntimeError("%s failed" % call)
        n, w = count.value, width.value
        if n == 0:
            return np.zeros((0, w), np.int16)
        block = np.ctypeslib.as_array(frames[0], shape=(n * w,)).copy().reshape(n, w)
        self.lib.fexFreeArray(frames)
        return block

    def fbank_tables(self, bands, means=None, scales=None):
        """The filter-bank front end's table record: 10 ms frames of 25 ms windows at 16 kHz, mel bands from
        64 Hz; means (Q10) and scales (Q12) per band, or none (raw Q10 log band energies)."""
        arrays = [None if v is None else (C.c_int16 * bands)(*[int(x) for x in v]) for v in (means, scales)]
        params = FbankParams(10.0, 25.0, 16000, 64, bands, *[
            C.cast(a, C.POINTER(C.c_int16)) if a is not None else None for a in arrays])
        tables = self.lib.fbankBuildTables(C.byref(params))
        if not tables:
            raise RuntimeError("fbankBuildTables refused the front end's parameters")
        return tables

    def fbank_features(self, tables, samples):
        """The filter bank's frames (frames x bands, int16) of a whole 16 kHz waveform from a fresh state."""
        return self._frame_block("fbankProcessWaveform", lambda data, n, frames, count, width:
                                 self.lib.fbankProcessWaveform(None, tables, 0, data, n, frames, count, width),
                                 samples)

    def container(self, name):
        found = C.c_void_p()
        if self.lib.containerFind(self.session, name.encode(), C.byref(found)) != 0:
            raise RuntimeError(self.error())
        return found

    def encoded(self, path, name, instance):
        """The bytes of one object record, written by the library's object writer."""
        obj = TypedObject(instance, self.container(name))
        node = ObjectListNode(C.pointer(obj), None)
        if self.lib.qhvObjWrite(self.session, C.byref(node), path.encode()) != 0:
            raise RuntimeError(self.error())
        with open(path, "rb") as f:
            return f.read()

    def read_first(self, path):
        """The instance of the first record of an object file (kept for the generator's run)."""
        node = self.lib.qhvObjRead(self.session, path.encode())
        if not node:
            raise RuntimeError(self.error())
        return node.contents.object.contents.instance

    def compile_search(self, grammar, pronunciations, names, start_offset, word_end_bonus, flags=0):
        """A search network (version 15 record) of the grammar text over one names object; pronunciations maps each
        word to its phone alternatives ("a b|c d"); flags as the network stores them."""
        error = GrError()
        net = self.lib.parseGrammar(grammar.encode(), 0, None, None, C.byref(error))
        if not net:
            raise RuntimeError(error.text.decode())
        prons = []
        for word, text in pronunciations.items():
            p = self.lib.parseWordPronunciation(text.encode(), word.encode(), names, 0, C.byref(error))
            if not p:
                raise RuntimeError("%s: %s" % (word, error.text.decode()))
            prons.append(p)
        at_start = 1 if start_offset != 32767 else 0
        array = (C.c_void_p * len(prons))(*prons)
        expanded = self.lib.expandGrammar(net, array, len(prons), 0, at_start, C.byref(error))
        if not expanded:
            raise RuntimeError(error.text.decode())
        models = (C.c_void_p * 1)(names)
        if self.lib.applyPhoneModels(expanded, models, at_start, C.byref(error)) != 1:
            raise RuntimeError(error.text.decode())
        search = self.lib.emitSearchNet(expanded, models, 1, start_offset, None, None, flags, C.byref(error),
                                        MFCC.framePeriodMs, word_end_bonus, -1.0)
        if not search:
            raise RuntimeError(error.text.decode())
        self.lib.freeGrammar(expanded)
        self.lib.freeGrammar(net)
        for p in prons:
            self.lib.freeGrammar(p)
        return search

    def version12(self, search):
        return self.lib.convertSearch13to12(self.lib.convertSearch14to13(self.lib.convertSearch15to14(search)))


class SearchNet(C.Structure):
    """The leading fields of a compiled search network (version 15), up to its marker names."""
    _fields_ = [(n, C.c_uint16) for n in ("nModels", "nStart", "nFinal", "nStartScores", "nFinalValues", "nWordMap",
                                          "nMarkers", "nWordMarkers", "nOutputs", "NNN")] + \
               [("S", C.c_uint32), ("nLoopStates", C.c_uint32), ("nArcs", C.c_uint32), ("namePoolSize", C.c_uint32),
                ("framePeriod", C.c_float), ("blockStart", C.c_void_p), ("blockCrc", C.c_void_p),
                ("models", C.c_void_p), ("markerName", C.POINTER(C.c_uint32)), ("namePool", C.c_void_p)]


class FastSearch(C.Structure):
    """The fast decoder's leading fields, up to the output table its caller fills each frame. No call writes that
    table, so the generator mirrors the decoder's layout here."""
    _fields_ = [("net", C.c_void_p), ("names", C.c_void_p), ("ownedNames", C.c_void_p)] + \
               [(n, C.c_uint16) for n in ("mode", "weight", "maxBeam", "absFloor", "shortPenalty", "longPenalty",
                                          "trace", "clock")] + \
               [("clockBase", C.c_uint32), ("beam", C.c_int16), ("frameBest", C.c_int16),
                ("delayFrames", C.c_uint16), ("stateModels", C.c_void_p)] + \
               [(n, C.c_void_p) for n in ("loopScore", "loopSvScore", "loopSvCount", "loopEntryTime", "loopLink16",
                                          "loopLink32", "score", "svScore", "svCount", "entryTime", "link16",
                                          "link32", "stamps")] + \
               [("fixedStore", C.c_uint8), ("outputNeeded", C.c_void_p), ("outputSlots", C.c_uint32),
                ("outputScore", C.POINTER(C.c_int16))]


class PathRecord(C.Structure):
    _fields_ = [("count", C.c_uint32), ("total", C.c_int32), ("startFrame", C.c_void_p), ("endFrame", C.c_void_p),
                ("score", C.c_void_p), ("stampId", C.c_void_p), ("id", C.POINTER(C.c_uint16))]


def spotter(kve):
    lib = kve.lib
    for name, res, args in (
            ("initFastSearch", C.POINTER(FastSearch), [C.c_void_p, C.POINTER(C.c_void_p), C.c_uint32, C.c_uint8,
                                                       C.c_uint16, C.c_uint32, C.c_float, C.c_float, C.c_float,
                                                       C.c_float, C.c_float]),
            ("resetFastSearch", None, [C.POINTER(FastSearch), C.c_int32]),
            ("updateFastSearch", None, [C.POINTER(FastSearch)]),
            ("checkPhrasespot", C.c_int32, [C.POINTER(FastSearch), C.POINTER(C.c_int32), C.c_uint32,
                                            C.POINTER(C.POINTER(PathRecord)), C.POINTER(C.POINTER(PathRecord)),
                                            C.POINTER(C.POINTER(PathRecord))]),
            ("freeFastSearch", None, [C.POINTER(FastSearch)]),
            ("freeSearchNet", None, [C.c_void_p])):
        f = getattr(lib, name)
        f.restype, f.argtypes = res, args
    return lib


def spot_words(lib, search, names, utterances, garbage, short_duration):
    """The words of the last phrase the fast decoder reports over each utterance's Q10 output scores (frames x
    outputs); () when it reports none. The three special outputs score the garbage value; short_duration is the
    model's short-duration probability."""
    net = C.cast(search, C.POINTER(SearchNet)).contents
    models = (C.c_void_p * 1)(names)
    decoder = lib.initFastSearch(search, models, 0, 0, 65535, 0, 1.0, 1000.0, 1000.0, short_duration, 0.05)
    if not decoder:
        raise RuntimeError("initFastSearch refused the network")
    d = decoder.contents
    slots = d.outputSlots
    frame = np.full(slots, garbage, np.int16)
    found = []
    for scores in utterances:
        lib.resetFastSearch(decoder, 0)
        words = ()
        for row in scores:
            frame[:len(row)] = row
            frame[net.nOutputs - 3:net.nOutputs] = garbage
            C.memmove(d.outputScore, frame.ctypes.data, 2 * slots)
            lib.updateFastSearch(decoder)
            limit = C.c_int32(32767)
            w, m, s = C.POINTER(PathRecord)(), C.POINTER(PathRecord)(), C.POINTER(PathRecord)()
            if lib.checkPhrasespot(decoder, C.byref(limit), 0, C.byref(w), C.byref(m), C.byref(s)) == 1:
                rec = w.contents
                words = tuple(marker_name(net, rec.id[k]) for k in range(rec.count) if rec.id[k] < net.nWordMarkers)
        found.append(words)
    lib.freeFastSearch(decoder)
    return found


def marker_name(net, marker):
    pool = C.cast(net.namePool, C.POINTER(C.c_char))
    at, out = net.markerName[marker], bytearray()
    while pool[at] != b"\0":
        out += pool[at]
        at += 1
    return out.decode()


class DnnVector(C.Structure):
    _fields_ = [("format", C.c_uint32), ("values", C.c_void_p)]


class DnnScorer:
    """The library's evaluator over a "dnn/cC" record: the Q10 scores the recognizer's network gives each input."""

    def __init__(self, kve, record, path):
        lib = kve.lib
        lib.dnnEvalCreate.restype, lib.dnnEvalCreate.argtypes = C.c_void_p, [C.c_void_p, C.c_void_p, C.c_void_p]
        lib.dnnEvalRun.restype = C.c_uint32
        lib.dnnEvalRun.argtypes = [C.c_void_p, C.POINTER(DnnVector), C.POINTER(DnnVector), C.c_void_p]
        with open(path, "wb") as f:
            f.write(record)
        self.evaluator = lib.dnnEvalCreate(kve.read_first(path), None, None)
        if not self.evaluator:
            raise RuntimeError("dnnEvalCreate refused the network")
        self.lib = lib

    def scores(self, rows, outputs):
        """Q10 scores (rows x outputs) of int16 input rows."""
        rows = np.ascontiguousarray(rows, np.int16)
        out = np.zeros((len(rows), outputs), np.float32)
        value = np.zeros(outputs, np.float32)
        given, taken = DnnVector(0, None), DnnVector(1, value.ctypes.data)
        for i in range(len(rows)):
            given.values = rows[i].ctypes.data
            if self.lib.dnnEvalRun(self.evaluator, C.byref(given), C.byref(taken), None) != 0:
                raise RuntimeError("dnnEvalRun failed")
            out[i] = value
        # The float output is the 16-bit score over 1024: exact, so rounding gives the score back.
        return np.round(out * 1024.0).astype(np.int64)
