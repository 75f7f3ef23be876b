#!/usr/bin/env python3
"""Damage sweep: scans thousands of fixture images whose metadata was damaged on purpose and reports
every run that crashed (a signal or a sanitizer report), hung, ended with an exit code other than
0 or 1, or changed the image it scanned.

  bench/damage/sweep.py --cli build/<dir>/bin/vantrel-cli --fixtures build/<dir>/fixtures --count 5000

NTFS images are damaged in the boot sector, the MFT records and $Bitmap's record; FAT32 images in
the boot sector, the first FAT and the directory clusters. Every mutation is drawn from a seeded
generator, so a finding is reproduced by `--replay ID` with the same --seed. Findings (the damaged
image and the run's output) are kept in --out; a JSON summary is printed and written there."""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time

NTFS_IMAGES = ["ntfs_main.img", "recycle.img"]
FAT_IMAGES = ["fat32_main.img", "fat32_4k.img"]
INTERESTING = [0, 1, 0x7F, 0x80, 0xFF]
INTERESTING32 = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0FFFFFF7, 0x0FFFFFFF, 0xFFFF, 0x10000]


def ntfs_regions(image):
    """(name, start, length) of the boot sector, every MFT record and record 6 ($Bitmap)."""
    bps, spc = struct.unpack_from("<HB", image, 11)
    cluster = bps * spc
    mft = struct.unpack_from("<q", image, 0x30)[0] * cluster
    raw = struct.unpack_from("<b", image, 0x40)[0]
    record = 1 << -raw if raw < 0 else raw * cluster
    count = 0
    while image[mft + count * record:mft + count * record + 4] == b"FILE":
        count += 1
    regions = [("boot", 0, 512, 3), ("bitmap-record", mft + 6 * record, record, 2),
               ("mft-header", mft, record, 2)]
    regions += [(f"mft-record-{i}", mft + i * record, record, 1) for i in range(count)]
    return regions


def fat_regions(image):
    bps, spc, reserved, fats = struct.unpack_from("<HBHB", image, 11)
    cluster = bps * spc
    fat_sectors, root = struct.unpack_from("<I", image, 36)[0], struct.unpack_from("<I", image, 44)[0]
    fat = reserved * bps
    data = fat + fats * fat_sectors * bps
    used_clusters = max(2, (len(image.rstrip(b"\0")) - data) // cluster + 2)
    regions = [("boot", 0, bps, 3), ("fat", fat, min(fat_sectors * bps, used_clusters * 4 + bps), 3)]
    dirs = {root}
    for off in range(data, len(image) - cluster + 1, cluster):
        if image[off:off + 11] == b".          ":
            dirs.add((off - data) // cluster + 2)
    regions += [(f"dir-cluster-{c}", data + (c - 2) * cluster, cluster, 2) for c in sorted(dirs)]
    return regions


def mutate(rng, image, regions):
    """Applies 1-4 mutations inside the regions; gives the new bytes and what was done."""
    data = bytearray(image)
    steps = []
    weights = [w for _, _, _, w in regions]
    for _ in range(rng.choice([1, 1, 2, 3, 4])):
        name, start, length, _ = rng.choices(regions, weights)[0]
        kind = rng.choice(["bitflip", "byte", "u16", "u32", "zero", "fill", "copy", "shuffle"])
        pos = start + rng.randrange(length)
        if kind == "bitflip":
            for _ in range(rng.randint(1, 8)):
                p = start + rng.randrange(length)
                data[p] ^= 1 << rng.randrange(8)
        elif kind == "byte":
            data[pos] = rng.choice(INTERESTING + [rng.randrange(256)])
        elif kind in ("u16", "u32"):
            size = 2 if kind == "u16" else 4
            pos = min(pos, start + length - size)
            value = rng.choice(INTERESTING32 + [rng.getrandbits(32)]) & ((1 << (8 * size)) - 1)
            data[pos:pos + size] = value.to_bytes(size, "little")
        elif kind in ("zero", "fill"):
            n = min(rng.randint(1, 64), start + length - pos)
            data[pos:pos + n] = bytes([0 if kind == "zero" else rng.randrange(256)]) * n
        elif kind == "copy":
            n = min(rng.randint(2, 32), start + length - pos)
            src = start + rng.randrange(max(1, length - n))
            data[pos:pos + n] = data[src:src + n]
        else:
            n = min(rng.randint(2, 16), start + length - pos)
            chunk = list(data[pos:pos + n])
            rng.shuffle(chunk)
            data[pos:pos + n] = bytes(chunk)
        steps.append(f"{kind}@{name}+{pos - start}")
    if rng.random() < 0.03:
        cut = rng.randrange(512, len(data))
        del data[cut:]
        steps.append(f"truncate@{cut}")
    return bytes(data), steps


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run_one(cli, path, timeout):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "exitcode=86:detect_leaks=1:abort_on_error=0"
    env["UBSAN_OPTIONS"] = "halt_on_error=1:exitcode=87:print_stacktrace=1"
    cmd = [cli, "scan", "--format", "json", "--log", "/dev/null", path]
    start = time.monotonic()
    try:
        proc = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as e:
        return "hang", None, (e.stderr or b""), time.monotonic() - start
    elapsed = time.monotonic() - start
    err = proc.stderr
    if b"Sanitizer" in err or b"runtime error:" in err:
        return "sanitizer", proc.returncode, err, elapsed
    if proc.returncode < 0:
        return "signal", proc.returncode, err, elapsed
    if proc.returncode not in (0, 1):
        return "exit-code", proc.returncode, err, elapsed
    return ("ok-results" if proc.returncode == 0 else "ok-error"), proc.returncode, err, elapsed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--out", default="build/damage")
    ap.add_argument("--replay", type=int, help="run only mutation ID and keep its image")
    args = ap.parse_args()

    images = []
    for name in NTFS_IMAGES + FAT_IMAGES:
        path = os.path.join(args.fixtures, name)
        if not os.path.exists(path):
            print(f"skipping {name}: not in {args.fixtures}", file=sys.stderr)
            continue
        with open(path, "rb") as f:
            data = f.read()
        images.append((name, data, ntfs_regions(data) if name in NTFS_IMAGES else fat_regions(data)))
    if not images:
        sys.exit("no fixture images found")

    os.makedirs(args.out, exist_ok=True)
    scratch = f"/dev/shm/vantrel-damage-{os.getpid()}.img"
    counts, findings, slowest = {}, [], 0.0
    ids = [args.replay] if args.replay is not None else range(args.count)
    started = time.monotonic()
    done = 0
    # A stopped sweep still writes its summary of what it ran.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    try:
        for i in ids:
            rng = random.Random(args.seed * 1_000_003 + i)
            name, original, regions = images[i % len(images)]
            damaged, steps = mutate(rng, original, regions)
            with open(scratch, "wb") as f:
                f.write(damaged)
            before = sha256(scratch)
            outcome, code, err, elapsed = run_one(args.cli, scratch, args.timeout)
            slowest = max(slowest, elapsed)
            if sha256(scratch) != before:
                outcome = "image-changed"
            counts[outcome] = counts.get(outcome, 0) + 1
            if not outcome.startswith("ok") or args.replay is not None:
                keep = os.path.join(args.out, f"{outcome}-{i}-{name}")
                shutil.copyfile(scratch, keep)
                with open(keep + ".stderr", "wb") as f:
                    f.write(err)
                findings.append({"id": i, "image": name, "outcome": outcome, "code": code, "steps": steps,
                                 "kept": keep})
                print(f"[{i}] {outcome} ({code}) {name} {' '.join(steps)}", flush=True)
            done += 1
            if done % 250 == 0:
                print(f"{done} images, {counts}", flush=True)
    except KeyboardInterrupt:
        print("stopped", flush=True)
    finally:
        if os.path.exists(scratch):
            os.unlink(scratch)
    summary = {"images": done, "seed": args.seed, "outcomes": counts, "findings": findings,
               "slowest_scan_s": round(slowest, 2), "wall_s": round(time.monotonic() - started, 1)}
    with open(os.path.join(args.out, "summary.json"), "w") as f:
        json.dump(summary, f, indent=2)
    print(json.dumps({k: v for k, v in summary.items() if k != "findings"}, indent=2))
    sys.exit(1 if findings and args.replay is None else 0)


if __name__ == "__main__":
    main()
