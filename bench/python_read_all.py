"""Reads every item of a full store from Python: the kvx module against
Python's own dbm.gnu and sqlite3, with the same keys and items.

Usage: python3 bench/python_read_all.py WORK_FOLDER   (kvx on PYTHONPATH)
Prints one Markdown table; progress goes to stderr.
"""

import dbm.gnu
import os
import random
import sqlite3
import statistics
import sys
import time

import kvx

N = kvx.ITEMS_MAX
RUNS = 3

SURNAMES = ["Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Garcia", "Wilson",
            "Anderson", "Taylor", "Thomas", "Moore", "Martin", "Jackson", "White", "Lopez", "Lee",
            "Harris", "Clark", "Lewis", "Walker", "Hall", "Young", "King", "Wright", "Scott", "Green",
            "Baker", "Adams", "Nelson", "Hill", "Campbell", "Mitchell", "Roberts", "Carter", "O'Brien",
            "van der Berg", "de la Cruz", "Fitzgerald", "Oppenheimer", "Kowalski", "Schneider", "Ng"]
GIVEN = ["James", "Mary", "John", "Patricia", "Robert", "Jennifer", "Michael", "Linda", "William",
         "Elizabeth", "David", "Barbara", "Richard", "Susan", "Joseph", "Jessica", "Ann", "Jo", "Al",
         "Jean-Luc", "Anne-Marie", "Giovanni", "Christopher", "Katherine"]


def workload():
    """N address-book keys (8 to 40 ASCII characters, unique ignoring letter
    case) with items of 7 to 1282 random bytes, from a fixed seed."""
    rng = random.Random(0x4B5658)
    keys, folded = [], set()
    while len(keys) < N:
        key = f"{rng.choice(SURNAMES)}, {rng.choice(GIVEN)}"
        if rng.random() < 0.7:
            key += f" {rng.choice('ABCDEFGHJKLMNPRSTW')}. {rng.randrange(1000)}"
        key = key[:40]
        if len(key) < 8 or key.lower() in folded:
            continue
        folded.add(key.lower())
        keys.append(key)
    return [(k, rng.randbytes(rng.randint(7, 1282))) for k in keys]


def make_stores(folder, items):
    base = os.path.join(folder, "python-read")
    for ext in (".KVX", ".KVI", ".gdbm", ".sqlite"):
        if os.path.exists(base + ext):
            os.remove(base + ext)
    with kvx.open(base) as s:
        for k, v in items:
            s[k] = v
    with dbm.gnu.open(base + ".gdbm", "nf") as db:
        for k, v in items:
            db[k.encode()] = v
    con = sqlite3.connect(base + ".sqlite")
    con.execute("CREATE TABLE items (k TEXT PRIMARY KEY COLLATE NOCASE, v BLOB NOT NULL)")
    con.executemany("INSERT INTO items VALUES (?, ?)", items)
    con.commit()
    con.close()
    return base


def read_kvx(base):
    with kvx.open(base) as s:
        return sum(len(v) for v in s.values())


def read_gdbm(base):
    with dbm.gnu.open(base + ".gdbm", "r") as db:     # gdbm keeps no order: the keys are sorted
        return sum(len(db[k]) for k in sorted(db.keys()))


def read_sqlite(base):
    con = sqlite3.connect(base + ".sqlite")
    total = sum(len(v) for _, v in con.execute("SELECT k, v FROM items ORDER BY k"))
    con.close()
    return total


def median_time(read, base, expected):
    assert read(base) == expected               # checked once, and the page cache warmed
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        read(base)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def shown(seconds):
    return f"{seconds * 1e3:.2f} ms"


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    print("python: making the stores", file=sys.stderr)
    items = workload()
    base = make_stores(folder, items)
    expected = sum(len(v) for _, v in items)
    print("python: reading", file=sys.stderr)
    t_kvx = median_time(read_kvx, base, expected)
    t_gdbm = median_time(read_gdbm, base, expected)
    t_sqlite = median_time(read_sqlite, base, expected)
    print()
    print("Reading every item of a full store from Python (open, every item in key order, close; median of 3)")
    print()
    print("| workload | N | kvx module | dbm.gnu | sqlite3 | dbm.gnu/kvx | sqlite3/kvx |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    print(f"| read all from Python | {N} | {shown(t_kvx)} | {shown(t_gdbm)} | {shown(t_sqlite)} "
          f"| {t_gdbm / t_kvx:.2f} | {t_sqlite / t_kvx:.2f} |")
    print()
    print(f"Python {sys.version.split()[0]} ({sys.executable}), kvx {kvx.__version__}, "
          f"SQLite {sqlite3.sqlite_version}")


if __name__ == "__main__":
    main()
