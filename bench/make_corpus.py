"""Writes a folder shaped like game data, the same for a given seed and size.

full:  about 20,000 files in some 700 nested folders, about 1 GB: 19,000 text
       and script files of 1-20 KB, 850 binary files of 50 KB-2 MB with some
       redundancy (mesh-like floats, raw images, sound), 3 large files of
       60-150 MB and 130 incompressible files.
quick: the same mix at about a tenth of the size (about 100 MB).
demo:  a few megabytes, for the README's sample run.
"""
import argparse
import array
import math
import os
import random

SIZES = {  # text files, binary files, large files, incompressible files, scale of the large files
    "full": (19000, 850, 3, 130, 1.0),
    "quick": (1900, 85, 3, 13, 0.1),
    "demo": (120, 8, 1, 3, 0.01),
}

WORDS = ("actor position rotation scale mesh material texture shader script quest dialog item "
         "inventory npc trigger zone light sound emitter particle sector portal collision physics "
         "animation skeleton bone weight vertex normal tangent uv lod template entity property "
         "value true false none string float int vector color range min max default").split()


def text(rng, size):
    lines, n = [], 0
    indent = 0
    while n < size:
        kind = rng.random()
        if kind < 0.1:
            line = "  " * indent + rng.choice(WORDS).capitalize() + " {"
            indent = min(indent + 1, 6)
        elif kind < 0.2 and indent:
            indent -= 1
            line = "  " * indent + "}"
        else:
            line = "  " * indent + "%s.%s = %s;" % (rng.choice(WORDS), rng.choice(WORDS),
                                                    rng.choice((str(rng.randint(0, 9999)),
                                                                "%.3f" % rng.uniform(-1000, 1000),
                                                                '"%s"' % rng.choice(WORDS))))
        lines.append(line)
        n += len(line) + 1
    return ("\n".join(lines) + "\n").encode()[:size]


def mesh(rng, size):
    # Vertices on a noisy surface: floats with structure but no exact repeats.
    count = size // 4
    a = array.array("f", bytes(count * 4))
    step = rng.uniform(0.01, 0.1)
    for i in range(0, count - 2, 3):
        t = (i // 3) * step
        a[i] = math.sin(t) * 100 + rng.random() * 0.01
        a[i + 1] = math.cos(t * 0.7) * 100
        a[i + 2] = (i // 3) % 512 * 0.25
    return a.tobytes()[:size]


def image(rng, size):
    # Raw pixels: smooth gradients with noise in the low bits.
    width = 1024
    row = bytes((x * 255 // width) & 0xFC for x in range(width))
    out = bytearray()
    y = 0
    while len(out) < size:
        noise = rng.randbytes(width)
        out += bytes(((r + y) & 0xFC) | (n & 3) for r, n in zip(row, noise))
        y += 1
    return bytes(out[:size])


def sound(rng, size):
    # 16-bit samples of a few mixed tones.
    count = size // 2
    f1, f2 = rng.uniform(100, 800), rng.uniform(50, 300)
    a = array.array("h", (int(8000 * math.sin(i * f1 / 22050) + 4000 * math.sin(i * f2 / 22050))
                          for i in range(min(count, 1 << 16))))
    block = a.tobytes()
    reps = size // len(block) + 1
    return (block * reps)[:size]


def large(rng, size):
    # Built from varied pieces so that it neither repeats exactly nor is random.
    pieces = [mesh(rng, 1 << 18), image(rng, 1 << 18), sound(rng, 1 << 18), rng.randbytes(1 << 16)]
    out = bytearray()
    while len(out) < size:
        p = rng.choice(pieces)
        start = rng.randrange(0, len(p) // 2)
        out += p[start:start + rng.randint(1 << 14, 1 << 17)]
    return bytes(out[:size])


def folders(rng, count):
    tops = ["data", "scripts", "textures", "meshes", "sounds", "worlds", "templates", "strings"]
    out = []
    while len(out) < count:
        depth = rng.randint(1, 4)
        parts = [rng.choice(tops)] + ["%s_%02d" % (rng.choice(WORDS), rng.randint(0, 40)) for _ in range(depth)]
        path = os.path.join(*parts)
        if path not in out:
            out.append(path)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--size", choices=sorted(SIZES), default="quick")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    texts, binaries, larges, randoms, scale = SIZES[args.size]
    dirs = folders(rng, max(8, texts * 700 // 19000))
    total = 0

    def put(name, data):
        nonlocal total
        folder = os.path.join(args.out, rng.choice(dirs))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        total += len(data)

    for i in range(texts):
        put("%s_%05d.%s" % (rng.choice(WORDS), i, rng.choice(("txt", "xinf", "hdr", "lua", "ini"))),
            text(rng, rng.randint(1024, 20 * 1024)))
    kinds = [("xmsh", mesh), ("ximg", image), ("wav", sound)]
    for i in range(binaries):
        ext, make = rng.choice(kinds)
        # Sizes spread evenly on a log scale: many small, few large.
        size = int(math.exp(rng.uniform(math.log(50 << 10), math.log(2 << 20))))
        put("%s_%04d.%s" % (rng.choice(WORDS), i, ext), make(rng, size))
    for i in range(larges):
        put("world_%d.bin" % i, large(rng, int(rng.randint(60 << 20, 150 << 20) * scale)))
    for i in range(randoms):
        put("packed_%03d.ogg" % i, rng.randbytes(rng.randint(20 << 10, 600 << 10)))
    print("%d files, %.1f MB in %s" % (texts + binaries + larges + randoms, total / 1e6, args.out))


if __name__ == "__main__":
    main()
