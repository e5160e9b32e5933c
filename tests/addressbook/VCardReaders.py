"""Cards as the address book exports them, read back by two vCard readers
that this project did not write: Python's vobject and khard.  Every field
must come out as the card holds it.

    /usr/bin/python3 VCardReaders.py VCARD_SAMPLES
"""
import ast
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


try:
    import vobject
except ImportError:
    skip("Python's vobject is missing (Debian: python3-vobject)")
khard = shutil.which("khard")
if not khard:
    skip("khard is missing (Debian: khard)")

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append("%s: got %r, expected %r" % (what, got, expected))


def types(prop):
    out = set()
    for value in prop.params.get("TYPE", []):
        out.update(part.strip().lower() for part in value.split(","))
    return out


def by_vobject(path, version, cards):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    read = list(vobject.readComponents(text))
    check("%s: cards read by vobject" % path, len(read), len(cards))
    for card, want in zip(read, cards):
        what = "vobject %s %s" % (version, want["key"])
        check(what + ": VERSION", card.version.value, version)
        check(what + ": FN", card.fn.value, want["fn"])
        check(what + ": N family", card.n.value.family, want["family"])
        check(what + ": N given", card.n.value.given, want["given"])
        adr = card.contents.get("adr", [])
        if want["lines"]:
            check(what + ": one ADR", len(adr), 1)
            street = adr[0].value.street if adr else None
            check(what + ": ADR street", street, "\n".join(want["lines"]))
            if version == "3.0":
                check(what + ": LABEL", card.label.value, "\n".join(want["lines"]))
        else:
            check(what + ": no ADR", adr, [])
        if version == "4.0":
            kind = card.kind.value if "kind" in card.contents else "individual"
            check(what + ": KIND", kind, "individual" if want["person"] else "org")
        else:
            show = card.contents.get("x-abshowas", [])
            check(what + ": X-ABShowAs", [p.value for p in show], [] if want["person"] else ["COMPANY"])
        orgs = [p.value for p in card.contents.get("org", [])]
        check(what + ": ORG", orgs, [] if want["person"] else [[want["fn"]]])
        tels = {}
        for tel in card.contents.get("tel", []):
            for kind in ("home", "work", "fax"):
                if kind in types(tel):
                    tels[kind] = tel.value
        check(what + ": TEL", tels, {k: want[k] for k in ("home", "work", "fax") if want[k]})
        emails = [p.value for p in card.contents.get("email", [])]
        check(what + ": EMAIL", emails, [want["email"]] if want["email"] else [])


def by_khard(path, version, cards):
    """khard keeps one card a file, in a folder: the export is cut into its cards."""
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    parts = re.findall(r"BEGIN:VCARD\r\n.*?END:VCARD\r\n", text, re.S)
    check("%s: cards cut from the file" % path, "".join(parts), text)
    work = tempfile.mkdtemp()
    try:
        book = os.path.join(work, "book")
        os.mkdir(book)
        for i, part in enumerate(parts):
            with open(os.path.join(book, "%03d.vcf" % i), "w", encoding="utf-8", newline="") as f:
                f.write(part)
        conf = os.path.join(work, "khard.conf")
        with open(conf, "w") as f:
            f.write("[addressbooks]\n[[book]]\npath = %s\n[general]\neditor = true\nmerge_editor = true\n"
                    "[contact table]\n" % book)
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_CACHE_HOME=work, LC_ALL="C.UTF-8")
        fields = "uid,kind,version,formatted_name,first_name,last_name,organisations,phone_numbers,emails,post_addresses"
        run = subprocess.run([khard, "-c", conf, "list", "--parsable", "-F", fields], env=env,
                             capture_output=True, text=True, encoding="utf-8")
        if run.returncode != 0:
            failures.append("khard %s: exit %d: %s" % (version, run.returncode, run.stderr.strip()))
            return
        rows = {}
        for line in run.stdout.splitlines():
            if not line.strip():
                continue
            row = line.split("\t")
            rows[row[3]] = row
        check("khard %s: cards listed" % version, sorted(rows), sorted(c["fn"] for c in cards))
        for want in cards:
            row = rows.get(want["fn"])
            if not row:
                continue
            what = "khard %s %s" % (version, want["key"])
            uid, kind, ver, fn, first, last, orgs, phones, emails, addresses = row
            check(what + ": version", ver, version)
            # khard reads the kind from KIND, which 3.0 lacks; there the
            # organisation is ORG with X-ABShowAs (what khard itself writes).
            if version == "4.0":
                check(what + ": kind", kind, "individual" if want["person"] else "organisation")
            check(what + ": first name", first, want["given"])
            check(what + ": last name", last, want["family"])
            orgs = ast.literal_eval(orgs) if orgs else []
            check(what + ": organisation", orgs, [] if want["person"] else [[want["fn"]]])
            # khard labels a number with its types as written: "HOME, VOICE".
            phones = ast.literal_eval(phones) if phones else {}
            got = {}
            for label, numbers in phones.items():
                for kind in ("home", "work", "fax"):
                    if kind in [t.strip().lower() for t in label.split(",")]:
                        got.setdefault(kind, []).extend(numbers)
            check(what + ": phones", got, {k: [want[k]] for k in ("home", "work", "fax") if want[k]})
            emails = ast.literal_eval(emails) if emails else {}
            check(what + ": e-mail", [e for v in emails.values() for e in v],
                  [want["email"]] if want["email"] else [])
            addresses = ast.literal_eval(addresses) if addresses else {}
            streets = [a["street"] for v in addresses.values() for a in v]
            check(what + ": address", streets, ["\n".join(want["lines"])] if want["lines"] else [])
    finally:
        shutil.rmtree(work)


def main():
    samples = sys.argv[1]
    work = tempfile.mkdtemp()
    try:
        subprocess.run([samples, work], check=True)
        with open(os.path.join(work, "expected.json"), encoding="utf-8") as f:
            cards = json.load(f)
        for version in ("4.0", "3.0"):
            path = os.path.join(work, "cards-%s.vcf" % version)
            by_vobject(path, version, cards)
            by_khard(path, version, cards)
    finally:
        shutil.rmtree(work)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("vobject and khard read %d cards of each version as the cards hold them" % len(cards))


main()
