"""Times the kvx tool's export and import of a full store (16368 items of
100 to 300 bytes, the size of address cards) both ways, SQLite and JSON Lines,
over several rounds, and prints a table of the median, lowest and highest
round in milliseconds.

    python3 bench/tool_export_import.py KVX_TOOL WORK_FOLDER [ROUNDS]
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def run(tool, *args, stdin=None):
    subprocess.run([tool, *args], check=True, stdin=stdin, stdout=subprocess.DEVNULL)


def make_store(tool, folder):
    rng = random.Random(16368)
    lines = ["kvx dump 1"]
    for i in range(16368):
        size = rng.randrange(100, 301)
        lines.append(f"key Card {i:05d}, Name")
        lines.append(f"data {size} " + "".join(chr(rng.randrange(0x41, 0x5B)) for _ in range(size)))
    lines.append("end 16368")
    dump = os.path.join(folder, "full.txt")
    with open(dump, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    run(tool, "load", os.path.join(folder, "full"), dump)


def timed(step):
    start = time.perf_counter()
    step()
    return (time.perf_counter() - start) * 1000


def main():
    tool, work = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    folder = os.path.join(work, "tool-export-import")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make_store(tool, folder)
    store = os.path.join(folder, "full")
    db, jsonl = os.path.join(folder, "full.db"), os.path.join(folder, "full.jsonl")

    def fresh(*names):
        for name in names:
            for path in (name, name + ".KVX", name + ".KVI"):
                if os.path.exists(path):
                    os.remove(path)

    steps = {
        "export --sqlite": lambda: (fresh(db), run(tool, "export", store, "--sqlite", db)),
        "import --sqlite": lambda: (fresh(store + "-s"), run(tool, "import", store + "-s", "--sqlite", db)),
        "export --jsonl": lambda: run(tool, "export", store, "--jsonl", "-o", jsonl),
        "import --jsonl": lambda: (fresh(store + "-j"), run(tool, "import", store + "-j", "--jsonl", jsonl)),
    }
    times = {name: [] for name in steps}
    for _ in range(rounds):
        for name, step in steps.items():   # each step once a round, in turn
            times[name].append(timed(step))

    print(f"\n### The kvx tool: export and import of a full store (16368 items), {rounds} rounds\n")
    print("| command | median ms | lowest | highest |")
    print("|---|---|---|---|")
    for name, values in times.items():
        print(f"| `kvx {name}` | {statistics.median(values):.1f} | {min(values):.1f} | {max(values):.1f} |")
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
