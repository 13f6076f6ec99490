#!/usr/bin/env python3
"""Writes a large, realistic Squish configuration for benchmarking echoxlat.

    gen_config.py AREAS SEED OUTPUT

The file looks like a big hub's SQUISH.CFG: a commented header, addresses
and the special areas, an origin line, then AREAS echo-area lines in
sections, with DOS paths, the usual options and node lists from a few
links up to long hub lists, every line ended by CR LF.  Lines average about
130 bytes, so a million areas make about 130 MiB.  The same AREAS and SEED
always give the same bytes.
"""

import random
import sys

ZONES = [1, 2, 2, 2, 2, 3, 4, 5]
HIERARCHIES = [
    "RU", "SU", "R50", "N5020", "FIDONET", "FIDOTEST", "XSU", "MO", "SPB",
    "UA", "BY", "NET", "COMP", "REC", "ZONE2", "EURO", "INTL", "LOCAL",
]
WORDS = [
    "SOFTWARE", "HARDWARE", "GENERAL", "SYSOP", "DOS", "LINUX", "OS2",
    "WINDOWS", "COOKING", "MUSIC", "HUMOR", "FILES", "ANNOUNCE", "TALK",
    "SECURITY", "VIRUS", "MODEM", "NETMAIL", "POLITICS", "SCIENCE", "AUTO",
    "GAMES", "BOOKS", "MOVIES", "PHOTO", "RADIO", "TRAVEL", "JOB", "FOR.SALE",
    "PROGRAMMING", "PASCAL", "ASM", "C", "BINKLEY", "SQUISH", "MAXIMUS",
    "GOLDED", "HPT", "TEST", "CHAT", "LOCAL", "NEWS", "ELECTRONICS", "HAM",
]
DRIVES = ["C", "C", "D", "D", "E", "F"]
BASES = ["MAIL", "SQUISH", "MSGBASE", "ECHO", "FIDO\\ECHO", "MAX\\MSG"]
OTHER_OPTIONS = ["-f", "-h", "-x", "-+", "-$m500", "-$d30", "-$s", "-f", "-u"]
COMMENTS = [
    "; uplink first",
    "; passthrough",
    "; read-only for points",
    "; moderated",
    "; do not link without asking the moderator",
]


def address(rng, zone, net):
    """One node-list entry, short where Squish allows it."""
    r = rng.random()
    node = rng.randint(1, 9999)
    if r < 0.35:
        return f"{zone}:{net}/{node}"
    if r < 0.55:
        return f"{rng.randint(100, 9999)}/{node}"
    if r < 0.80:
        return str(node)
    if r < 0.90:
        return f".{rng.randint(1, 99)}"
    return f"{zone}:{net}/{node}.{rng.randint(1, 99)}"


def node_list(rng, zone, net, room):
    r = rng.random()
    if r < 0.10:
        count = 0
    elif r < 0.80:
        count = rng.randint(1, 9)
    elif r < 0.96:
        count = rng.randint(10, 18)
    else:
        count = rng.randint(20, 34)  # a hub feeding many downlinks
    # Squish reads lines of up to 255 characters, so a list stops short of
    # that; the longest lines come close.
    nodes = []
    for _ in range(count):
        entry = address(rng, zone, net)
        if len(entry) + 1 > room:
            break
        room -= len(entry) + 1
        nodes.append(entry)
    return " ".join(nodes)


def tag(rng, number):
    parts = [rng.choice(HIERARCHIES)]
    parts += rng.sample(WORDS, rng.choice([1, 1, 2, 2, 3]))
    # Real tags are unique; a suffix keeps a million of them so.
    if rng.random() < 0.6:
        parts.append(str(number))
    return ".".join(parts)


def path(rng, area_tag, number):
    stem = "".join(c for c in area_tag if c.isalnum())[:6] + f"{number % 100:02d}"
    drive = rng.choice(DRIVES)
    base = rng.choice(BASES)
    p = f"{drive}:\\{base}\\{stem}"
    if rng.random() < 0.04:
        p = "$" + p  # a Squish base written with its own prefix
    return p


def area_line(rng, number, zone, net, own_node):
    area_tag = tag(rng, number)
    options = []
    if rng.random() < 0.75:
        options.append("-$")
    if rng.random() < 0.08:
        options.append("-0")
    if rng.random() < 0.55:
        options.append(f"-p{zone}:{net}/{own_node}")
    while rng.random() < 0.25:
        options.append(rng.choice(OTHER_OPTIONS))
    rng.shuffle(options)
    keyword = rng.choice(["EchoArea", "EchoArea", "EchoArea", "ECHOAREA", "Echoarea"])
    # Hand-edited files align their columns, or do not.
    if rng.random() < 0.7:
        fields = [f"{keyword:<10}", f"{area_tag:<20}", f"{path(rng, area_tag, number):<24}"]
    else:
        fields = [keyword, area_tag, path(rng, area_tag, number)]
    fields += options
    comment = rng.choice(COMMENTS) if rng.random() < 0.05 else ""
    room = 250 - len(" ".join(fields)) - (len(comment) + 1 if comment else 0)
    nodes = node_list(rng, zone, net, room)
    if nodes:
        fields.append(nodes)
    if comment:
        fields.append(comment)
    return " ".join(fields)


def header(rng, zone, net, own_node):
    return [
        f"; SQUISH.CFG for a hub, {zone}:{net}/{own_node}",
        ";",
        "; Written by the echoxlat benchmark generator.",
        "",
        f"Address         {zone}:{net}/{own_node}",
        f"Address         {zone}:{net}/{own_node}.0",
        "NetArea         NETMAIL    C:\\MAIL\\NETMAIL -$",
        "BadArea         BAD_MSGS   C:\\MAIL\\BAD -$",
        "DupeArea        DUPES      C:\\MAIL\\DUPES -$",
        "Compress        C:\\SQUISH\\COMPRESS.CFG",
        "Routing         C:\\SQUISH\\ROUTE.CFG",
        "Outbound        C:\\BINK\\OUTBOUND",
        "Inbound         C:\\BINK\\INBOUND",
        "",
        f"Origin The Benchmark Hub, {zone}:{net}/{own_node}",
        "",
    ]


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(f"usage: {argv[0]} AREAS SEED OUTPUT\n")
        return 2
    areas, seed, output = int(argv[1]), int(argv[2]), argv[3]
    rng = random.Random(seed)
    zone, net, own_node = 2, 5020, rng.randint(1, 9999)
    lines = header(rng, zone, net, own_node)
    with open(output, "wb") as out:
        for number in range(1, areas + 1):
            if number % 200 == 1:
                lines.append("")
                lines.append(f"; Areas from uplink {zone}:{rng.randint(100, 9999)}/1")
            lines.append(area_line(rng, number, zone, net, own_node))
            if len(lines) >= 4096:
                out.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))
                lines = []
        if lines:
            out.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
