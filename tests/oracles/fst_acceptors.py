"""Language checks of grammar network rebuilds with OpenFst's command-line tools (Debian libfst-tools).

Usage: fst_acceptors.py DIR COUNT

DIR holds, for each case k below COUNT, acceptor texts in fstcompile's format (arcs "src dst label", then final
states): case<k>_in.txt (the network before), case<k>_det.txt (after determinizeNet), case<k>_min.txt (after
minimizeNet of the determinized network) and case<k>_nmin.txt (after minimizeNet of the network before). Each arc is
labelled by the key of the node it enters; state 0 is the start.

Prints, per case, five numbers:
  1 when the determinized acceptor accepts the same label sequences as the input, else 0;
  1 when the determinized acceptor is deterministic (fstinfo), else 0;
  1 when the minimised acceptor accepts the same sequences, else 0;
  1 when the minimised input (without determinizing first) accepts the same sequences, else 0;
  the node count of the smallest node-labelled network of the language: the distinct (label, target) pairs among
  the arcs of fstminimize's minimal automaton (a node stands for one target state entered by one label).
"""
import concurrent.futures
import os
import subprocess
import sys


def run(args, data=None):
    result = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (args[0], result.returncode, result.stderr.decode()))
    return result.stdout


def compiled(path):
    return run(["fstcompile", "--acceptor", path])


def deterministic(fst):
    return run(["fstdeterminize"], fst)


def equivalent(det_a, b, base):
    """1 when the language of b equals that of det_a (already determinized), else 0."""
    pa = base + "eq_a.fst"
    pb = base + "eq_b.fst"
    with open(pa, "wb") as f:
        f.write(det_a)
    with open(pb, "wb") as f:
        f.write(deterministic(b))
    # fstequivalent exits with 0 for equivalent acceptors, 2 for different ones (silently, unless verbose) and 1 when
    # it cannot compare them.
    result = subprocess.run(["fstequivalent", pa, pb], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode not in (0, 2) or b"FATAL" in result.stderr or b"ERROR" in result.stderr:
        raise RuntimeError("fstequivalent exited with %d: %s" % (result.returncode, result.stderr.decode()))
    return 1 if result.returncode == 0 else 0


def is_deterministic(fst):
    info = run(["fstinfo"], fst).decode()
    for line in info.splitlines():
        if line.startswith("input deterministic"):
            return 1 if line.split()[-1] == "y" else 0
    return 0


def minimal_node_count(det):
    text = run(["fstprint"], run(["fstminimize"], det)).decode()
    pairs = set()
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 3:
            pairs.add((fields[1], fields[2]))
    return len(pairs)


def check(base):
    source = deterministic(compiled(base + "in.txt"))
    det = compiled(base + "det.txt")
    mini = compiled(base + "min.txt")
    nmin = compiled(base + "nmin.txt")
    return "%d %d %d %d %d" % (equivalent(source, det, base), is_deterministic(det), equivalent(source, mini, base),
                               equivalent(source, nmin, base), minimal_node_count(source))


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    bases = [os.path.join(directory, "case%d_" % k) for k in range(count)]
    # The cases are independent and each is a chain of short tool runs: they run side by side, one per processor.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        print("\n".join(pool.map(check, bases)))


if __name__ == "__main__":
    main()
