"""A full store from Python: the kvx module against Python's own dbm.gnu and
sqlite3, with the same keys and items: writing it, reading every item in key
order, random lookups, and deleting every item; and the lookups' floor, the
copies of their items alone.

Usage: python3 bench/python_read_all.py WORK_FOLDER [EVICT_LIBRARY]   (kvx on PYTHONPATH)
Prints one Markdown table and a line with each target's verdict ("holds" or
"missed"); progress goes to stderr.  Every store's bytes are checked (a CRC of
every item read, in order) before it is timed.

With EVICT_LIBRARY (build-bench/bench/libkvx_bench_evict.so, which
scripts/bench passes) the lookups are also timed cold: each store held open
and used, then each single lookup timed alone just after more than the
last-level cache has been written (the cache's size from the system and half
again, 48 MiB at least), in blocks of 200 that are the rounds, the same keys
for every store, each taking them in an order of its own, the stores taking
turns lookup by lookup.
"""

import ctypes
import dbm.gnu
import glob
import mmap
import os
import random
import sqlite3
import statistics
import struct
import sys
import time
import zlib

import kvx

N = kvx.ITEMS_MAX
RUNS = 5
LOOKUPS = 100000
COLD_BLOCK = 200
COLD_ROUNDS = 9
COLD_WARM_UP = 2000
# A lookup that takes longer was cut by the machine (an interrupt, another
# program's turn): it is timed again, after the caches are written out again.
COLD_CUT_SHORT = 200e-6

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


def paths(folder):
    base = os.path.join(folder, "python-bench")
    return base, base + ".gdbm", base + ".sqlite"


def remove(*names):
    for name in names:
        if os.path.exists(name):
            os.remove(name)


# Writing: a new store of every item, made lasting at its close (gdbm and
# SQLite flush as kvx's close does).

def write_kvx(folder, items, check=False):
    base = paths(folder)[0]
    with kvx.open(base) as s:
        for k, v in items:
            s[k] = v


def write_gdbm(folder, items, check=False):
    with dbm.gnu.open(paths(folder)[1], "nf") as db:
        for k, v in items:
            db[k.encode()] = v
        db.sync()


def write_sqlite(folder, items, check=False):
    con = sqlite3.connect(paths(folder)[2])
    con.execute("CREATE TABLE items (k TEXT PRIMARY KEY COLLATE NOCASE, v BLOB NOT NULL)")
    con.executemany("INSERT INTO items VALUES (?, ?)", items)
    con.commit()
    con.close()


def unwritten(folder, peer):
    base, gdbm, sqlite = paths(folder)
    remove(*{"kvx": (base + ".KVX", base + ".KVI"), "gdbm": (gdbm,), "sqlite": (sqlite,)}[peer])


# Reading every item in key order, and random lookups of the same keys, each
# reading its item.  Checked (check=True), each gives a CRC of the items in
# the order read; timed, it only reads them (a CRC takes longer than a read).
# Each peer is given its keys as it takes them (str, or bytes for gdbm), made
# afresh one after another: looking up the workload's own key objects,
# scattered in memory, would time the fetching of each from memory along
# with the store.

def crc_of(values):
    crc = 0
    for v in values:
        crc = zlib.crc32(v, crc)
    return crc


def read_kvx(folder, check):
    with kvx.open(paths(folder)[0]) as s:
        if check:
            return crc_of(s.values())
        for _ in s.values():
            pass


def read_gdbm(folder, check):
    with dbm.gnu.open(paths(folder)[1], "r") as db:     # gdbm keeps no order: the keys are sorted
        keys = sorted(db.keys(), key=bytes.lower)
        if check:
            return crc_of(db[k] for k in keys)
        for k in keys:
            db[k]


def read_sqlite(folder, check):
    con = sqlite3.connect(paths(folder)[2])
    rows = con.execute("SELECT v FROM items ORDER BY k")
    try:
        if check:
            return crc_of(v for (v,) in rows)
        for _ in rows:
            pass
    finally:
        con.close()


def lookup_kvx(folder, keys, check):
    with kvx.open(paths(folder)[0]) as s:
        if check:
            return crc_of(s[k] for k in keys)
        for k in keys:
            s[k]


def lookup_gdbm(folder, keys, check):
    with dbm.gnu.open(paths(folder)[1], "r") as db:
        if check:
            return crc_of(db[k] for k in keys)
        for k in keys:
            db[k]


def lookup_sqlite(folder, keys, check):
    con = sqlite3.connect(paths(folder)[2])
    query = "SELECT v FROM items WHERE k = ?"
    try:
        if check:
            return crc_of(con.execute(query, (k,)).fetchone()[0] for k in keys)
        for k in keys:
            con.execute(query, (k,)).fetchone()
    finally:
        con.close()


# The lookups' floor: the copies every lookup must make, and nothing else.
# The same 100000 items, in the same order, are copied out of a map of the
# store's data file into bytes objects, as a lookup of the module does,
# with no key looked up: where each lies was read from the index before.

def item_places(folder, keys):
    """(offset, size) of each key's item, read from the store's index file:
    entries of the key's Windows-1252 bytes, a zero byte, the offset (32
    bits) and the size (16 bits), little-endian, runs of zero bytes between
    chunks."""
    with open(paths(folder)[0] + ".KVI", "rb") as f:
        index = f.read()
    places, at = {}, 0
    while at < len(index):
        if index[at] == 0:
            at += 1
            continue
        end = index.index(b"\0", at)
        places[index[at:end].decode("cp1252").lower()] = struct.unpack_from("<iH", index, end + 1)
        at = end + 7
    return [places[k.lower()] for k in keys]


def lookup_floor(folder, places, check):
    with open(paths(folder)[0] + ".KVX", "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        if check:
            return crc_of(m[o:o + n] for o, n in places)
        for o, n in places:
            m[o:o + n]


# Deleting every item, made lasting.

def clear_kvx(folder, check=False):
    with kvx.open(paths(folder)[0]) as s:
        s.clear()


def clear_gdbm(folder, check=False):
    with dbm.gnu.open(paths(folder)[1], "w") as db:
        for k in db.keys():
            del db[k]
        db.sync()


def clear_sqlite(folder, check=False):
    con = sqlite3.connect(paths(folder)[2])
    con.execute("DELETE FROM items")
    con.commit()
    con.close()


# Cold lookups: one at a time, each after the caches are written out.

def last_level_cache():
    """The largest cache the system reports for the first processor, in
    bytes (0 when it tells none)."""
    most = 0
    for name in glob.glob("/sys/devices/system/cpu/cpu0/cache/index*/size"):
        with open(name) as f:
            text = f.read().strip()
        scale = {"K": 1 << 10, "M": 1 << 20}.get(text[-1:], 1)
        most = max(most, int(text.rstrip("KM")) * scale)
    return most


def cold_lookups(folder, library, lookups, by_key):
    """Per peer, the mean seconds of a cold lookup in each block."""
    evict_lib = ctypes.CDLL(library)
    evict_lib.kvx_bench_evict_buffer.restype = ctypes.c_void_p
    evict_lib.kvx_bench_evict_buffer.argtypes = [ctypes.c_size_t]
    evict_lib.kvx_bench_evict.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint]
    size = max(48 << 20, last_level_cache() // 2 * 3)
    buffer = evict_lib.kvx_bench_evict_buffer(size)
    if not buffer:
        raise SystemExit(f"cannot map {size} bytes to write the caches out")
    evict = evict_lib.kvx_bench_evict
    base, gdbm_name, sqlite_name = paths(folder)
    store = kvx.open(base)
    db = dbm.gnu.open(gdbm_name, "r")
    con = sqlite3.connect(sqlite_name)
    query = "SELECT v FROM items WHERE k = ?"
    try:
        get = {"kvx": lambda k: store[k],
               "gdbm": lambda k: db[k],
               "sqlite": lambda k: con.execute(query, (k,)).fetchone()[0]}
        # Keys as each peer takes them, made before the clock starts.
        given = {"kvx": lambda k: k, "gdbm": lambda k: k.encode(), "sqlite": lambda k: k}
        for peer, fetch in get.items():
            for k in lookups[:COLD_WARM_UP]:
                if fetch(given[peer](k)) != by_key[k]:
                    raise SystemExit(f"{peer}: a cold lookup read the wrong bytes")
        clock = time.perf_counter_ns
        rng = random.Random(0x434F4C44)
        blocks = {peer: [] for peer in get}
        later = lookups[len(lookups) // 2:]
        round_no = 0
        for r in range(COLD_ROUNDS):
            keys = later[r * COLD_BLOCK:(r + 1) * COLD_BLOCK]
            mine = {}
            for peer in get:
                order = [given[peer](k) for k in keys]
                rng.shuffle(order)
                mine[peer] = order
            sums = dict.fromkeys(get, 0)
            peers = list(get)
            for i in range(COLD_BLOCK):
                rng.shuffle(peers)
                for peer in peers:
                    key = mine[peer][i]
                    for _ in range(3):
                        round_no += 1
                        evict(buffer, size, round_no & 0xFFFF)
                        # Each lookup as a program writes it, with no call of
                        # the benchmark's own around it.
                        if peer == "kvx":
                            start = clock()
                            store[key]
                            took = clock() - start
                        elif peer == "gdbm":
                            start = clock()
                            db[key]
                            took = clock() - start
                        else:
                            start = clock()
                            con.execute(query, (key,)).fetchone()
                            took = clock() - start
                        if took < COLD_CUT_SHORT * 1e9:
                            break
                    sums[peer] += took * 1e-9
            for peer in get:
                blocks[peer].append(sums[peer] / COLD_BLOCK)
        return blocks, size
    finally:
        store.close()
        db.close()
        con.close()


def timed(peers, prepare=None, check=None):
    """The median of RUNS runs of each peer's work, the peers taking turns so
    that a machine whose load changes weighs on all alike, after one run of
    each that is checked (run(True), which warms the page cache too);
    prepare(peer) runs before each, untimed."""
    times = {peer: [] for peer in peers}
    for round in range(RUNS + 1):
        for peer, run in peers.items():
            if prepare:
                prepare(peer)
            start = time.perf_counter()
            got = run(round == 0)
            elapsed = time.perf_counter() - start
            if round == 0:
                if check is not None and got != check:
                    raise SystemExit(f"{peer}: the items read are not the items written "
                                     f"(CRC {got:08x}, not {check:08x})")
            else:
                times[peer].append(elapsed)
    return {peer: statistics.median(t) for peer, t in times.items()}


def shown(seconds):
    return f"{seconds * 1e3:.2f} ms"


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    print("python: making the stores", file=sys.stderr)
    items = workload()
    by_key = dict(items)
    in_order = crc_of(v for _, v in sorted(items, key=lambda kv: kv[0].lower()))
    rng = random.Random(0x4C4B)
    lookups = [rng.choice(items)[0] for _ in range(LOOKUPS)]
    looked_up = crc_of(by_key[k] for k in lookups)
    encoded = [k.encode() for k in lookups]
    lookups = [k.decode() for k in encoded]
    work = {"kvx": (write_kvx, read_kvx, lookup_kvx, clear_kvx),
            "gdbm": (write_gdbm, read_gdbm, lookup_gdbm, clear_gdbm),
            "sqlite": (write_sqlite, read_sqlite, lookup_sqlite, clear_sqlite)}
    keys_of = {"kvx": lookups, "gdbm": encoded, "sqlite": lookups}

    def each(step, argument):
        return {peer: (lambda check, f=fs[step], peer=peer: f(folder, *argument(peer), check))
                for peer, fs in work.items()}

    def rewrite(peer):
        unwritten(folder, peer)
        work[peer][0](folder, items)

    print("python: writing", file=sys.stderr)
    written = timed(each(0, lambda peer: (items,)), prepare=lambda peer: unwritten(folder, peer))
    # The order of the sqlite table is its key's collation; gdbm's keys are
    # sorted alike; kvx's order puts accents beside their letters, and the
    # workload's keys are ASCII.
    print("python: reading", file=sys.stderr)
    read = timed(each(1, lambda peer: ()), check=in_order)
    print("python: looking up", file=sys.stderr)
    looking = each(2, lambda peer: (keys_of[peer],))
    places = item_places(folder, lookups)
    looking["floor"] = lambda check: lookup_floor(folder, places, check)
    looked = timed(looking, check=looked_up)
    cold = None
    if len(sys.argv) > 2:
        print("python: looking up, cold", file=sys.stderr)
        cold = cold_lookups(folder, sys.argv[2], lookups, by_key)
    print("python: deleting", file=sys.stderr)
    cleared = timed(each(3, lambda peer: ()), prepare=rewrite)
    for peer in work:
        unwritten(folder, peer)
    rows = {peer: [written[peer], read[peer], looked[peer], cleared[peer]] for peer in work}
    workloads = [("write all and close", N, 1.2), ("read all in key order", N, 1.5),
                 (f"{LOOKUPS} random lookups", N, 1.2), ("delete every item (clear) and close", N, None)]
    print()
    print(f"A full store from Python (each: open, the work, close; median of {RUNS}, the peers taking turns)")
    print()
    print("| workload | N | kvx module | dbm.gnu | sqlite3 | dbm.gnu/kvx | sqlite3/kvx |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for i, (name, n, _) in enumerate(workloads):
        k, g, q = rows["kvx"][i], rows["gdbm"][i], rows["sqlite"][i]
        print(f"| {name} | {n} | {shown(k)} | {shown(g)} | {shown(q)} | {g / k:.2f} | {q / k:.2f} |")
    print()
    for i, (name, n, target) in enumerate(workloads):
        if target is None:
            continue
        ratio = min(rows["gdbm"][i], rows["sqlite"][i]) / rows["kvx"][i]
        verdict = "holds" if ratio >= target else "missed"
        print(f"- python {name} {n}: the faster peer's time / the kvx module's at least {target:.2f}: "
              f"{ratio:.2f}, {verdict}")
        if i == 2:
            print(f"  (the floor, the same items copied out of a map of the data file with no lookup: "
                  f"{shown(looked['floor'])}, where the target asks for the lookups in "
                  f"{shown(min(rows['gdbm'][i], rows['sqlite'][i]) / target)})")
    if cold:
        blocks, size = cold
        print()
        print(f"Cold lookups from Python (one at a time, each after {size >> 20} MiB written; "
              f"{COLD_ROUNDS} blocks of {COLD_BLOCK}, the peers taking turns; the ratios block by block: "
              f"median, lowest and highest block)")
        print()
        print("| workload | N | kvx module | dbm.gnu | sqlite3 | dbm.gnu/kvx | sqlite3/kvx |")
        print("|---|---:|---:|---:|---:|---:|---:|")

        def spread(values):
            return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"

        k, g, q = (blocks[p] for p in ("kvx", "gdbm", "sqlite"))
        print(f"| a cold lookup | {N} | {statistics.median(k) * 1e6:.2f} us | {statistics.median(g) * 1e6:.2f} us | "
              f"{statistics.median(q) * 1e6:.2f} us | {spread([b / a for a, b in zip(k, g)])} | "
              f"{spread([b / a for a, b in zip(k, q)])} |")
        print()
        leads = [min(b, c) / a for a, b, c in zip(k, g, q)]
        verdict = "holds" if min(leads) >= 1.4 else "missed"
        print(f"- python cold lookups {N}: the faster peer's time / the kvx module's at least 1.40 in the lowest "
              f"block: lowest block {min(leads):.2f}, median {statistics.median(leads):.2f}, {verdict}")
    print()
    print(f"Python {sys.version.split()[0]} ({sys.executable}), kvx {kvx.__version__}, "
          f"SQLite {sqlite3.sqlite_version}")


if __name__ == "__main__":
    main()
