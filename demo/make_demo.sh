#!/usr/bin/env bash
# Makes demo/demo.img.xz and demo/manifest.json: a small NTFS volume (mkntfs, written through
# ntfs-3g) on which a user's documents and holiday pictures were deleted, for trying the program
# out. Contents are fixed by this script. Needs root, /dev/fuse, mkntfs, ntfs-3g, xz and python3.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tests/fixtures/ntfs/ntfs3g_workspace.sh"
IMAGE="$WORK/demo.img"

truncate -s 8M "$IMAGE"
mkntfs -F -Q -q -T -L DEMO -c 4096 "$IMAGE" 2>/dev/null
ntfs-3g "$IMAGE" "$MNT"

python3 - "$MNT" "$HERE/manifest.json" <<'EOF'
import hashlib, json, math, os, struct, sys, zlib

root, manifest_path = sys.argv[1], sys.argv[2]
entries = {}
BASE = 1714550400  # 2024-05-01 08:00 UTC

def png(width, height, pixel):
    """A real PNG image drawn by pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

def sunset(x, y):
    sky = y < 80
    if sky:
        return (255, 120 + y, 60 + y // 2)
    wave = int(20 * math.sin(x / 9.0 + y / 5.0))
    return (20, 60 + wave + (y - 80), 140 + wave)

def mountains(x, y):
    peak = 60 + int(35 * abs(math.sin(x / 23.0)))
    if y < peak:
        return (135, 190, 235)
    if y < peak + 12:
        return (240, 240, 245)
    return (70, 100 - (y % 7), 60)

def cat(x, y):
    d = math.hypot(x - 48, y - 52)
    return (230, 150, 60) if d < 30 or (abs(x - 30) < 8 and 14 < y < 30) or (abs(x - 66) < 8 and 14 < y < 30) else (250, 250, 240)

def pdf(title, lines):
    text = "BT /F1 18 Tf 72 760 Td (%s) Tj ET\n" % title
    for i, line in enumerate(lines):
        text += "BT /F1 12 Tf 72 %d Td (%s) Tj ET\n" % (720 - 18 * i, line)
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length %d >>\nstream\n%sendstream" % (len(text), text),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = "%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += "".join("%010d 00000 n \n" % o for o in offsets)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out.encode()

def write(rel, data, day):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    mtime = BASE + day * 86400
    os.utime(path, (mtime, mtime))
    entries[rel] = {"path": rel, "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                    "mtime": mtime, "state": "live"}

budget = "Month,Rent,Groceries,Transport,Savings\n" + "".join(
    "%s,950,%d,%d,%d\n" % (m, 310 + 7 * i, 85 + 3 * i, 200 + 10 * i)
    for i, m in enumerate(["January", "February", "March", "April", "May", "June"]))
write("Users/Anna/Documents/Budget 2024.csv", budget.encode(), 1)
write("Users/Anna/Documents/Letter to landlord.txt", (
    "Dear Mr. Hughes,\n\nThe kitchen tap has been dripping since Monday and the bathroom window no longer\n"
    "closes properly. Could someone come round next week? I am at home after 5 pm every day.\n\n"
    "Kind regards,\nAnna Berg\nFlat 4, 12 Elm Street\n").encode(), 2)
write("Users/Anna/Documents/Meeting notes.md", (
    "# Team meeting, 3 May\n\n- Launch moved to 14 June\n- Marta owns the test plan\n- Next meeting: Friday\n").encode(), 3)
write("Users/Anna/Documents/Trip plan.pdf", pdf("Lisbon trip, 12-16 June", [
    "Day 1: arrive 14:20, check in at Casa Azul, dinner in Alfama",
    "Day 2: Belem tower, Jeronimos monastery, pasteis de nata",
    "Day 3: train to Sintra, Pena palace, back by 19:00",
    "Day 4: LX Factory, sunset at Miradouro da Senhora do Monte",
    "Day 5: flight home 11:05"]), 4)
write("Users/Anna/Documents/Old Projects/garden_plan.txt", (
    "Garden plan\n\nNorth bed: tomatoes (6), basil, marigolds\nSouth bed: courgettes (2), beans on canes\n"
    "Water every second evening; compost in March.\n" * 8).encode(), 5)
write("Users/Anna/Documents/Old Projects/shopping_list.csv", (
    "Item,Quantity,Shop\nCompost,3 bags,Garden centre\nCanes,12,Garden centre\nSeeds (basil),1,Market\n").encode(), 6)
write("Users/Anna/Desktop/recipe.txt", (
    "Lemon cake\n\n200 g flour, 200 g sugar, 200 g butter, 4 eggs, 2 lemons (zest and juice)\n"
    "Bake 45 minutes at 175 C. Pour lemon syrup over while warm.\n").encode(), 7)
write("Users/Anna/Pictures/Holiday/beach_sunset.png", png(160, 120, sunset), 8)
write("Users/Anna/Pictures/Holiday/mountain_view.png", png(160, 120, mountains), 9)
write("Users/Anna/Pictures/cat.png", png(96, 96, cat), 10)

# Deletions come last, so no deleted file's clusters or MFT record are taken again.
for rel in ("Users/Anna/Documents/Budget 2024.csv", "Users/Anna/Documents/Letter to landlord.txt",
            "Users/Anna/Documents/Trip plan.pdf", "Users/Anna/Desktop/recipe.txt",
            "Users/Anna/Pictures/Holiday/beach_sunset.png", "Users/Anna/Pictures/Holiday/mountain_view.png",
            "Users/Anna/Documents/Old Projects/garden_plan.txt",
            "Users/Anna/Documents/Old Projects/shopping_list.csv"):
    os.unlink(os.path.join(root, rel))
    entries[rel]["state"] = "deleted"
os.rmdir(os.path.join(root, "Users/Anna/Documents/Old Projects"))

with open(manifest_path, "w", encoding="utf-8") as f:
    json.dump({"image": "demo.img", "deleted_folders": ["Users/Anna/Documents/Old Projects"],
               "files": sorted(entries.values(), key=lambda e: e["path"])}, f, ensure_ascii=False, indent=2)
    f.write("\n")
EOF

umount "$MNT"
xz -9 -c "$IMAGE" > "$HERE/demo.img.xz"
echo "wrote $HERE/demo.img.xz"
