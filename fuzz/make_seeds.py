#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ from the unpacked fixture
images (a build's fixtures folder) and a few hand-made inputs. The committed corpora came from this;
rerun it only to refresh them: python3 fuzz/make_seeds.py build/<dir>/fixtures [carve]
("carve": only the carving walkers' seeds)
Whole volumes are made compact (a few hundred KiB at most) so each fuzz input stays fast."""
import hashlib
import json
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
FIX = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "asan", "fixtures")
CORPUS = os.path.join(HERE, "corpus")


def put(target, data, name=None):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    name = name or "seed-" + hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(name):
    with open(os.path.join(FIX, name), "rb") as f:
        return f.read()


def unfixed(record):
    """A record with its fixup applied (the update sequence array put back into the sector ends)."""
    r = bytearray(record)
    usa, count = struct.unpack_from("<HH", r, 4)
    for s in range(1, count):
        if usa + 2 * s + 2 <= len(r) and s * 512 <= len(r):
            r[s * 512 - 2:s * 512] = r[usa + 2 * s:usa + 2 * s + 2]
    return r


def ntfs_geometry(image):
    bps, spc = struct.unpack_from("<HB", image, 11)
    cluster = bps * spc
    mft_lcn = struct.unpack_from("<q", image, 0x30)[0]
    raw = struct.unpack_from("<b", image, 0x40)[0]
    record = 1 << -raw if raw < 0 else raw * cluster
    return cluster, mft_lcn * cluster, record


def mft_records(image):
    cluster, mft, size = ntfs_geometry(image)
    out = []
    i = 0
    while image[mft + i * size:mft + i * size + 4] == b"FILE":
        out.append(image[mft + i * size:mft + (i + 1) * size])
        i += 1
    return out


def mft_records_of(name, numbers):
    """Records of an image by number, read through The Sleuth Kit's view of $MFT (any fragmentation)."""
    path = os.path.join(FIX, name)
    _, _, size = ntfs_geometry(read(name)[:512])
    try:
        mft = subprocess.run(["icat", path, "0"], capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return []
    return [mft[n * size:(n + 1) * size] for n in numbers if (n + 1) * size <= len(mft)]


def first_data_run(record):
    """(offset of the run list, data size) of the first non-resident $DATA attribute of a fixed record."""
    off = struct.unpack_from("<H", record, 20)[0]
    while off + 8 <= len(record):
        kind, length = struct.unpack_from("<II", record, off)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0x80 and record[off + 8]:
            return off + struct.unpack_from("<H", record, off + 32)[0], struct.unpack_from("<Q", record, off + 48)[0]
        off += length
    return None, 0


def compact_ntfs(image):
    """Boot sector and the whole MFT, with $Bitmap's cluster moved to cluster 3 (free in these images)."""
    cluster, mft, size = ntfs_geometry(image)
    records = mft_records(image)
    out = bytearray(image[:mft + len(records) * size])
    rec6 = unfixed(records[6])
    runs, _ = first_data_run(rec6)
    header = rec6[runs]
    length = int.from_bytes(rec6[runs + 1:runs + 1 + (header & 15)], "little")
    lcn = int.from_bytes(rec6[runs + 1 + (header & 15):runs + 1 + (header & 15) + (header >> 4)], "little")
    if length == 1 and 3 * cluster + cluster <= mft and not out[3 * cluster:4 * cluster].strip(b"\0"):
        out[3 * cluster:4 * cluster] = image[lcn * cluster:(lcn + 1) * cluster]
        pos = mft + 6 * size + runs
        if pos // 512 == (pos + 5) // 512 and (pos + 5) % 512 < 510:
            out[pos:pos + 5] = bytes([0x11, 0x01, 0x03, 0x00, 0x00])
    return bytes(out)


def fat_geometry(image):
    bps, spc, reserved, fats = struct.unpack_from("<HBHB", image, 11)
    fat_sectors = struct.unpack_from("<I", image, 36)[0]
    root = struct.unpack_from("<I", image, 44)[0]
    return bps, bps * spc, reserved, fats, fat_sectors, root


def compact_fat32(image):
    """One FAT of one sector and two reserved sectors; the used data clusters moved up behind it."""
    bps, cluster, reserved, fats, fat_sectors, _ = fat_geometry(image)
    data = (reserved + fats * fat_sectors) * bps
    used = (len(image.rstrip(b"\0")) - data + cluster - 1) // cluster + 2
    fat_bytes = -(-used * 4 // bps) * bps
    new_reserved = 2
    out = bytearray(image[:new_reserved * bps])
    struct.pack_into("<HB", out, 14, new_reserved, 1)
    struct.pack_into("<I", out, 36, fat_bytes // bps)
    struct.pack_into("<I", out, 32, new_reserved + fat_bytes // bps + (used - 2) * (cluster // bps))
    out += image[reserved * bps:reserved * bps + fat_bytes]
    out += image[data:data + (used - 2) * cluster]
    return bytes(out)


def fat_directory_clusters(image):
    """Clusters that begin with a "." entry (subfolders) and the root's first cluster."""
    bps, cluster, reserved, fats, fat_sectors, root = fat_geometry(image)
    data = (reserved + fats * fat_sectors) * bps
    found = [image[data + (root - 2) * cluster:data + (root - 1) * cluster]]
    for off in range(data, len(image) - cluster + 1, cluster):
        if image[off:off + 11] == b".          ":
            found.append(image[off:off + cluster])
    return cluster, found


def exfat_directory_clusters(image):
    """The clusters of an exFAT volume's heap that hold a File entry followed by its Stream entry."""
    bps, spc = 1 << image[108], 1 << image[109]
    heap = struct.unpack_from("<I", image, 88)[0] * bps
    cluster = bps * spc
    found = []
    for at in range(heap, len(image) - cluster + 1, cluster):
        data = image[at:at + cluster]
        if any(data[s] in (0x85, 0x05) and data[s + 32] in (0xC0, 0x40) for s in range(0, cluster - 32, 32)):
            found.append(data)
    return found


def gpt_disk(sectors=128):
    disk = bytearray(sectors * 512)
    disk[446 + 4] = 0xEE
    struct.pack_into("<II", disk, 446 + 8, 1, sectors - 1)
    disk[510:512] = b"\x55\xAA"
    entries = bytearray(128 * 128)
    linux = bytes.fromhex("af3dc60f838472478e793d69d8477de4")
    struct.pack_into("<16s16sQQQ", entries, 0, linux, b"\x11" * 16, 40, 79, 0)
    entries[56:56 + 12] = "data".encode("utf-16-le")
    struct.pack_into("<16s16sQQQ", entries, 128, linux, b"\x22" * 16, 80, 93, 0)
    header = bytearray(92)
    struct.pack_into("<8sIIIIQQQQ16sQIII", header, 0, b"EFI PART", 0x00010000, 92, 0, 0, 1, sectors - 1, 34,
                     sectors - 34, b"\x33" * 16, 2, 128, 128, zlib.crc32(entries))
    struct.pack_into("<I", header, 16, zlib.crc32(header))
    disk[512:512 + 92] = header
    disk[1024:1024 + len(entries)] = entries
    return bytes(disk)


def mbr_disk(sectors=64):
    disk = bytearray(sectors * 512)

    def entry(sector, index, kind, start, count):
        e = sector * 512 + 446 + 16 * index
        disk[e + 4] = kind
        struct.pack_into("<II", disk, e + 8, start, count)
        disk[sector * 512 + 510:sector * 512 + 512] = b"\x55\xAA"

    entry(0, 0, 0x07, 2, 10)
    entry(0, 1, 0x0F, 20, 40)
    entry(20, 0, 0x0C, 2, 8)
    entry(20, 1, 0x05, 16, 20)
    entry(36, 0, 0x83, 2, 10)
    return bytes(disk)


def recycle_meta(version, path, units=None):
    text = path.encode("utf-16-le")
    head = struct.pack("<QqQ", version, 123456, 133500000000000000)
    if version == 1:
        return head + text.ljust(520, b"\0")
    return head + struct.pack("<I", len(path) + 1 if units is None else units) + text + b"\0\0"


def entry_frames(body_text):
    """The entry frames the reader child would send for a body-format listing, each after its
    2-byte length, as fuzz_listed_entries reads them."""
    out = b""
    for line in body_text.splitlines():
        fields = line.split(b"|")
        if len(fields) != 11:
            continue
        name, flags = fields[1], 0
        for mark, bits in ((b" (deleted-realloc)", 3), (b" (deleted)", 1)):
            if name.endswith(mark):
                name, flags = name[: -len(mark)], bits
                break
        payload = (bytes([flags]) + struct.pack("<qq", int(fields[6]), int(fields[8])) +
                   bytes([len(fields[3])]) + fields[3] + bytes([len(fields[2])]) + fields[2] + name)
        out += struct.pack("<H", len(payload)) + payload
    return out


def containers(raw, stem):
    """The raw bytes wrapped by the real tools in each container kind the source readers open:
    (name, bytes) pairs; a kind whose tool is missing is left out."""
    import shutil
    import tempfile
    made = []
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "raw.img")
        with open(src, "wb") as f:
            f.write(raw)
        runs = [("E01", ["ewfacquire", "-u", "-q", "-c", "best", "-t", os.path.join(work, "out"), src]),
                ("vmdk", ["qemu-img", "convert", "-q", "-f", "raw", "-O", "vmdk", "-o", "subformat=streamOptimized",
                          src, os.path.join(work, "out.vmdk")]),
                ("qcow2", ["qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", "-o", "cluster_size=512",
                           src, os.path.join(work, "out.qcow2")]),
                ("vhd", ["qemu-img", "convert", "-q", "-f", "raw", "-O", "vpc", "-o", "subformat=fixed,force_size=on",
                         src, os.path.join(work, "out.vhd")]),
                ("vhdx", ["qemu-img", "convert", "-q", "-f", "raw", "-O", "vhdx", "-o", "block_size=1M",
                          src, os.path.join(work, "out.vhdx")])]
        for ext, command in runs:
            if shutil.which(command[0]) is None:
                continue
            subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True)
            with open(os.path.join(work, "out." + ext), "rb") as f:
                made.append((stem + "." + ext, f.read()))
    return made


def split_set(segment_units, body, missing=()):
    """A fuzz_partition_table input that the target writes as a split raw set (see its WriteShmSplitSet)."""
    sizes = bytes(0xFF if i in missing else units for i, units in enumerate(segment_units))
    return b"SPLIT" + bytes([len(segment_units) - 2]) + sizes + body


def geometry_seeds():
    """Boot sectors whose geometry does not fit the volume they are on: each scan must fail."""
    fat = compact_fat32(read("fat32_main.img"))
    for name, offset, value, width in (("bps4096", 11, 4096, 2), ("bps3", 11, 3, 2), ("spc128", 13, 128, 1),
                                       ("root-beyond", 44, 0x00FFFFFF, 4)):
        damaged = bytearray(fat)
        damaged[offset:offset + width] = value.to_bytes(width, "little")
        put("fuzz_fat32_volume", bytes(damaged), "geometry-" + name)
    ntfs = compact_ntfs(read("ntfs_main.img"))
    damaged = bytearray(ntfs)
    damaged[11:13] = (4096).to_bytes(2, "little")
    put("fuzz_ntfs_volume", bytes(damaged), "geometry-bps4096")
    cluster, mft, _ = ntfs_geometry(ntfs)
    put("fuzz_ntfs_volume", ntfs[:mft], "cut-before-mft")
    disk = gpt_disk()
    put("fuzz_partition_table", split_set([64, 64, 64, 64], disk[:4096]), "split-whole")
    put("fuzz_partition_table", split_set([64, 32, 64, 64], disk[:4096]), "split-short-middle")
    put("fuzz_partition_table", split_set([64, 64, 64, 64], disk[:4096], missing=(1,)), "split-gap")


def saved_scans(boot_sector):
    """A fast scan's saved file and a deep scan's, with a volume found by its boot sector."""
    source = {"path": "/dev/sdb1", "size": 16777216, "partition_offset": 0, "partition_length": 0,
              "sector_size": 512, "file_system_serial": "1234-ABCD", "sha256_first_mib": "ab" * 32}
    result = {"inode": "64-128-2", "path": "/Docs/a.txt", "type": "txt", "is_dir": False, "size": 42,
              "modified": 45000.5, "condition": "Excellent", "score": 100, "status": "Deleted",
              "found_by": "mft", "volume": 0}
    fast = {"format": "vantrel saved scan", "version": 1, "source": source,
            "scan": {"kind": "fast", "stopped": False, "where": "image", "folder": "", "masks": ["*.*"],
                     "file_system": "ntfs"},
            "volumes": [], "results": [result, dict(result, modified=None, path="Lost files/b", is_dir=True)]}
    volume = {"offset": 1048576, "length": 8388608, "boot_sector": boot_sector.hex(), "boot_copy": "backup",
              "label": "STICK", "partition": 0, "source_has_table": True, "clipped": False}
    deep = dict(fast, scan=dict(fast["scan"], kind="deep", file_system=""), volumes=[volume],
                results=[dict(result, volume=1, found_by="leftover-record")])
    return [("fast", json.dumps(fast, indent=1).encode()), ("deep", json.dumps(deep).encode())]


# Carving walker targets by the registry type of the samples they are seeded with.
CARVE_TARGETS = {
    "JPEG": "jpeg", "PNG": "png", "ZIP": "zip", "PDF": "pdf", "Video": "iso_media", "HEIF": "iso_media",
    "TIFF": "tiff", "GIF": "gif", "BMP": "bmp", "RIFF": "riff", "MP3": "mp3", "SQLite": "sqlite",
    "gzip": "gzip", "FLAC": "flac", "Ogg": "ogg", "7z": "seven_zip", "RAR": "rar", "Text": "text",
}


def rar_seeds():
    """Small RAR archives built by hand (no tool in Debian main writes RAR): a RAR 5 main and end
    header, and a RAR 4 archive header and end block, each with its CRC."""
    def block5(body):
        size = bytes([len(body)])
        return struct.pack("<I", zlib.crc32(size + body)) + size + body
    rar5 = b"Rar!\x1a\x07\x01\x00" + block5(b"\x01\x00\x00") + block5(b"\x05\x00\x00")
    def block4(kind, flags, rest):
        body = bytes([kind]) + struct.pack("<HH", flags, 7 + len(rest)) + rest
        return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body
    rar4 = b"Rar!\x1a\x07\x00" + block4(0x73, 0, b"\0" * 6) + block4(0x7B, 0, b"")
    return rar5, rar4


def carve_seeds():
    """The carving samples, each cut to the fuzz input size, and the hand-made RAR archives."""
    manifest = json.load(open(os.path.join(REPO, "tests", "fixtures", "carve", "manifest.json")))
    for entry in manifest:
        put("fuzz_carve_" + CARVE_TARGETS[entry["type"]], read(entry["file"])[:16384], entry["file"])
    rar5, rar4 = rar_seeds()
    put("fuzz_carve_rar", rar5, "rar5-empty")
    put("fuzz_carve_rar", rar4, "rar4-empty")


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "carve":
        carve_seeds()
        return
    ntfs = read("ntfs_main.img")
    recycle = read("recycle.img")
    for image in (ntfs, recycle):
        for i, record in enumerate(mft_records(image)):
            if i in (0, 5, 6) or i >= 64:
                put("fuzz_mft_record", bytes([0]) + record)
    # Record 0 with its attribute list, an MFT extension record, a deleted file's base record with
    # its list and two of its extension records; a 4096-byte record of a 4Kn volume.
    for name, numbers in (("ntfs_fragmented.img", (0, 15, 18147, 18150, 18151)), ("ntfs_4kn.img", (0, 5, 64))):
        for record in mft_records_of(name, numbers):
            put("fuzz_mft_record", bytes([0]) + record)
    compact = compact_ntfs(ntfs)
    put("fuzz_ntfs_volume", compact, "ntfs_main-compact")
    put("fuzz_ntfs_volume", compact_ntfs(read("ntfs_4kn.img")), "ntfs_4kn-compact")
    put("fuzz_ntfs_volume", compact_ntfs(recycle), "recycle-compact")

    for name in ("fat32_main.img", "fat32_4k.img", "fat32_lost.img"):
        image = read(name)
        put("fuzz_fat32_volume", compact_fat32(image), name.replace(".img", "-compact"))
        cluster, dirs = fat_directory_clusters(image)
        control = {512: 0, 1024: 1, 2048: 2, 4096: 3}.get(cluster, 0)
        for d in dirs:
            put("fuzz_fat32_dir", bytes([control]) + d)
            put("fuzz_fat32_dir", bytes([control | 4 | 16]) + d)

    for name in ("deep_exfat_quick_format.img",):
        for i, data in enumerate(exfat_directory_clusters(read(name))[:4]):
            put("fuzz_exfat_entry_set", data, f"{name.replace('.img', '')}-{i}")

    put("fuzz_partition_table", mbr_disk(), "mbr-logical")
    put("fuzz_partition_table", gpt_disk(), "gpt")
    put("fuzz_partition_table", compact_fat32(read("fat32_main.img"))[:4096], "volume-start")
    # Containers: their tables are parsed by the container libraries before any partition table.
    # A VHDX keeps its tables a mebibyte or more apart: far past any input size cap, so none is seeded.
    for name, data in containers(gpt_disk(), "gpt"):
        if not name.endswith(".vhdx"):
            put("fuzz_partition_table", data, name)
    for name, data in containers(compact, "ntfs_main-compact"):
        if name.endswith((".E01", ".qcow2", ".vmdk")):
            put("fuzz_ntfs_volume", data, name)

    geometry_seeds()
    carve_seeds()

    for args in ((1, "C:\\Users\\Bob\\Documents\\report.docx"), (2, "C:\\Users\\Bob\\a.txt"),
                 (2, "D:\\x", 0), (2, "C:\\\u00e9t\u00e9\\\u4e2d.txt", 0x8000)):
        put("fuzz_recycle_meta", recycle_meta(*args))

    root = os.path.join(REPO, "tests", "fixtures")
    for sub in ("tools/exfat", "tools/ext4", "tools/fat16"):
        with open(os.path.join(root, sub, "fls_deleted.txt"), "rb") as f:
            put("fuzz_listed_entries", b"/Docs\n" + entry_frames(f.read()))

    for text in (b"*.*\0Folder/Report 2024.docx", b"*.doc*;*.jpg,*.png\0a/b/c.JPG", b"[a-c]*.t?t\0x/b1.txt",
                 b"[!a]*\0name", b"*.[ch]pp;\0src/main.cpp", b"[\0a", b"*abc*def?\0zzabcqqdefx"):
        put("fuzz_masks", text)

    for name, document in saved_scans(read("ntfs_main.img")[:512]):
        put("fuzz_saved_scan", document, name)

    put("fuzz_update_version", b"11/10\r\n\0- Faster scans\r\n- Fixes\r\n")
    put("fuzz_update_version", b"\xef\xbb\xbf12/12\n\0\xef\xbb\xbfA\rB\n\nC")
    put("fuzz_update_version", b"9/ 3\0")


if __name__ == "__main__":
    main()
