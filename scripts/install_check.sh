#!/usr/bin/env bash
# Installs the optimised build to a fresh prefix as a user would and builds the example hosts against the installed
# tree alone: the library's versioned soname, its exported names beside the build tree's, the installed programs
# finding the installed library; examples/layout_host (C++, through find_package(KVE)) on a tone through the
# installed stereo-chain layout, its output's level checked before and after the gain it sets; examples/spot_phrases
# (C, through pkg-config) on a sentence spoken by espeak-ng, spotting a phrase the installed kve_phrases compiled
# from the installed phone model and lexicon; examples/wake_then_spot (C, through pkg-config) on two wake words each
# followed by a command. The build directory is the first argument (default build/release), already built.
source "$(dirname "$0")/common.sh"
build=${1:-build/release}
work=$(mktemp -d /tmp/kve-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir kve)
data=$(pkg-config --variable=pkgdatadir kve)
[[ "$libdir" == "$prefix/lib" && "$data" == "$prefix/share/kve" ]] || {
  echo "install: kve.pc names libdir $libdir and pkgdatadir $data, not under $prefix" >&2
  exit 1
}

# The library: its soname, the link a host's linker finds, and the names it exports, as the build tree's.
readelf -d "$libdir/libkve.so" | grep -q 'Library soname: \[libkve.so.1\]' || {
  echo "install: $libdir/libkve.so has no soname libkve.so.1:" >&2
  readelf -d "$libdir/libkve.so" | grep -i soname >&2
  exit 1
}
exported() { nm -D --defined-only "$1" | awk '{print $NF}' | sort; }
diff <(exported "$build/Source/libkve.so") <(exported "$libdir/libkve.so.1") >"$work/names.diff" || {
  echo "install: the installed library's exported names differ from $build/Source/libkve.so's:" >&2
  head -20 "$work/names.diff" >&2
  exit 1
}
for program in kve_host kve_phrases; do
  found=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/$program" | awk '$1 == "libkve.so.1" {print $3}')
  [[ -n "$found" && "$(realpath "$found")" == "$(realpath "$libdir/libkve.so.1")" ]] || {
    echo "install: $program loads libkve.so.1 from \"$found\", not from $libdir" >&2
    exit 1
  }
done
"$prefix/bin/kve_phrases" --help | grep -qF "$data/phones-lexicon.txt" || {
  echo "install: kve_phrases --help does not name the installed lexicon $data/phones-lexicon.txt" >&2
  exit 1
}

# The C++ example through the CMake package, on the installed stereo-chain layout: -6 dB gain, lowpass at 5 kHz,
# each output side 0.8 of its own input and 0.2 of the other's. The tone's sides are sines of one amplitude at 440
# and 660 Hz, well below the cut-off, so each output side's level is the gain less 1.675 dB (20 log10 of the root of
# 0.8^2 + 0.2^2) below its input's: -7.675 dB before the example sets -20 dB halfway, -21.675 dB after.
cmake -S examples -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
"$prefix/bin/kve_layout" stereo-chain "$work/chain.kvx" >/dev/null
python3 scripts/make_tone.py "$work/tone.wav"
env -u LD_LIBRARY_PATH "$work/examples/layout_host" "$work/chain.kvx" "$work/tone.wav" "$work/out.wav" -20
python3 - "$work/tone.wav" "$work/out.wav" <<'EOF'
import array, math, sys, wave

def sides(path):
    with wave.open(path) as w:
        rate, frames = w.getframerate(), array.array("h", w.readframes(w.getnframes()))
    return rate, frames[0::2], frames[1::2]

def level(x, rate, start, end):
    part = x[int(start * rate):int(end * rate)]
    return 10 * math.log10(sum(v * v for v in part) / len(part))

rate, *tone = sides(sys.argv[1])
_, *out = sides(sys.argv[2])
# The gain is set at the block that holds the middle frame and glides for 20 ms: levels are taken clear of both.
bad = []
for side, (x, y) in zip(("left", "right"), zip(tone, out)):
    for (start, end), want in (((0.05, 0.45), -7.675), ((0.6, 0.95), -21.675)):
        got = level(y, rate, start, end) - level(x, rate, start, end)
        print(f"install: layout_host {side} {start}-{end} s: {got:.3f} dB against the input (expected {want})")
        if abs(got - want) > 0.1:
            bad.append(side)
sys.exit(1 if bad else 0)
EOF

# The C example through pkg-config, on a phrase of the user's own compiled by the installed kve_phrases, said between
# two other sentences in a voice the phone model never heard; each part is spoken apart and the three joined, so
# that where the phrase lies is known. It must be spotted once, within its own span (0.2 s either side for the
# quiet espeak-ng puts around each part).
phrase="go forward ten meters"
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c11 -Wall -Wextra -o "$work/spot_phrases" examples/spot_phrases.c $(pkg-config --cflags --libs kve)
"$prefix/bin/kve_phrases" "$data/phones.model" "$data/phones-lexicon.txt" "$work/user.search" "$phrase" >/dev/null
espeak-ng -v en-us+m3 -w "$work/before.wav" "please stop here"
espeak-ng -v en-us+m3 -w "$work/phrase.wav" "$phrase"
espeak-ng -v en-us+m3 -w "$work/after.wav" "and then turn around"
sox -V1 -R -D "$work/before.wav" "$work/phrase.wav" "$work/after.wav" -r 16000 -c 1 -b 16 -e signed \
  "$work/speech.wav"
begin=$(soxi -D "$work/before.wav")
end=$(awk -v a="$begin" -v b="$(soxi -D "$work/phrase.wav")" 'BEGIN {print a + b}')
LD_LIBRARY_PATH=$libdir "$work/spot_phrases" "$data/phones.model" "$work/user.search" "$work/speech.wav" \
  >"$work/spots.txt"
sed 's/^/install: spot_phrases: /' "$work/spots.txt"
awk -v phrase="$phrase" -v begin="$begin" -v end="$end" '
  { text = $0; sub(/^[^ ]+ [^ ]+ /, "", text) }
  text == phrase && $1 >= begin - 0.2 && $2 <= end + 0.2 { inside++ }
  END { exit !(NR == 1 && inside == 1) }' "$work/spots.txt" || {
  echo "install: spot_phrases should report \"$phrase\" once, within $begin-$end s" >&2
  exit 1
}
# The wake word, then a command, through pkg-config: two pairs of "Zarni." and a command of a search the installed
# kve_phrases compiled, in a voice neither the images nor the phone model learnt, each part spoken apart and joined
# with pauses, so that where each lies is known. Each keyword must be reported within its own span (0.2 s either
# side), each followed by its command within the command's (0.3 s either side), and nothing else.
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c11 -Wall -Wextra -o "$work/wake_then_spot" examples/wake_then_spot.c $(pkg-config --cflags --libs kve) -lm
"$prefix/bin/kve_phrases" "$data/phones.model" "$data/phones-lexicon.txt" "$work/wake.search" \
  "play music" "lights off" "open the door" >/dev/null
voice=en-029+klatt2
espeak-ng -v $voice -w "$work/zarni.wav" "Zarni."
espeak-ng -v $voice -w "$work/first.wav" "lights off"
espeak-ng -v $voice -w "$work/second.wav" "open the door"
rate=$(soxi -r "$work/zarni.wav")
sox -n -r "$rate" -c 1 -b 16 "$work/pause.wav" trim 0 0.5
sox -n -r "$rate" -c 1 -b 16 "$work/between.wav" trim 0 1.5
sox -V1 -R -D "$work/pause.wav" "$work/zarni.wav" "$work/pause.wav" "$work/first.wav" "$work/between.wav" \
  "$work/zarni.wav" "$work/pause.wav" "$work/second.wav" "$work/pause.wav" -r 16000 -c 1 -b 16 -e signed \
  "$work/pairs.wav"
LD_LIBRARY_PATH=$libdir "$work/wake_then_spot" "$data/D.en-US.zarni.bin" "$data/phones.model" \
  "$work/wake.search" "$work/pairs.wav" >"$work/events.txt"
sed 's/^/install: wake_then_spot: /' "$work/events.txt"
# Where each part lies, from the parts' lengths: keyword, command, keyword, command.
seconds() { soxi -D "$work/$1.wav"; }
spans=$(awk -v p="$(seconds pause)" -v k="$(seconds zarni)" -v a="$(seconds first)" -v b="$(seconds between)" \
  -v c="$(seconds second)" 'BEGIN { t = p; print t, t + k; t += k + p; print t, t + a; t += a + b
                                    print t, t + k; t += k + p; print t, t + c }')
awk -v spans="$spans" '
  BEGIN { split(spans, s); split("keyword,lights off,keyword,open the door", want, ",") }
  { text = $1 == "command" ? $0 : $1; sub(/^command [^ ]+ [^ ]+ /, "", text); slack = $1 == "keyword" ? 0.2 : 0.3 }
  NR <= 4 && text == want[NR] && $2 >= s[2 * NR - 1] - slack && $3 <= s[2 * NR] + slack { right++ }
  END { exit !(NR == 4 && right == 4) }' "$work/events.txt" || {
  echo "install: wake_then_spot should report two keywords, each followed by its command, within their spans:" \
    "$spans" >&2
  exit 1
}
# The page that walks a host through the calls quotes the examples' code: each quote must be the file's own text.
python3 - docs/embedding.md <<'EOF'
import re, sys
# A quote is a fenced block whose paragraph before it links an example and names its `main`.
quotes, paragraph, code = [], [], None
for line in open(sys.argv[1]):
    if code is not None:
        if line.startswith("```"):
            quotes.append((re.findall(r"\(\.\./(examples/[\w.]+)\)", " ".join(paragraph))[-1], "".join(code)))
            code, paragraph = None, []
        else:
            code.append(line)
    elif line.startswith("```") and "its `main`" in " ".join(paragraph) and "../examples/" in " ".join(paragraph):
        code = []
    elif line.strip():
        paragraph.append(line)
    elif not line.strip() and paragraph and not paragraph[-1].rstrip().endswith(":"):
        paragraph = []
stale = [path for path, text in quotes if text not in open(path).read()]
if len(quotes) != 3 or stale:
    sys.exit(f"install: docs/embedding.md quotes {len(quotes)} examples, not as the files hold them: {stale}")
EOF
echo "install: the examples built against the installed tree alone and ran"
