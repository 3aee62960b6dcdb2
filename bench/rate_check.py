#!/usr/bin/env python3
"""Rate control and levels of all eleven presets on one hard source.

Makes a 30 s 1280x720 source that is hard to compress (a moving test
pattern under strong changing noise, pink-noise sound) with the ffmpeg
program, converts it with every preset of tevarro-convert and reads each
output back with ffprobe. Per preset it prints:

  avg      average video rate over the whole stream (kb/s)
  peak     the most video bits in any one second (kb/s)
  level    the level the stream signals
  need     the decoder buffer the stream needs when it is filled at that
           level's maximum rate (a leaky bucket over the packet sizes, bits)
  lowest   the lowest level whose rate, buffer and picture rate the
           stream honours
  esds     maximum bit rate and decoding buffer (bits) in the MP4 header
           (MPEG-4 only; H.264 has no esds)

and PASS when: the stream fits the level it signals and that level is the
lowest it fits; the average is within -10 %..+5 % of the label and, for the
768K presets, not above 768 kb/s; no second holds more than twice the
label; the header's buffer and maximum rate are those of the stream's own
buffer model (at least what the stream needs, within its level).

    bench/rate_check.py [path/to/tevarro-convert]      (SOURCE_SECONDS=30 by default)

Exits 1 when any preset fails. Not a test: run it by hand.
"""

import glob
import json
import os
import struct
import subprocess
import sys
import tempfile

STEP = 1001 / 30000  # seconds per frame at 29.97 fps
MB_RATE = (320 // 16) * (240 // 16) / STEP  # macroblocks per second

# name, level as ffprobe shows it, max rate (b/s), buffer (bits), macroblocks/s
MPEG4_SP = [  # ISO/IEC 14496-2 Annex N, Simple Profile
    ("L0", 8, 64_000, 10 * 16384, 1485),
    ("L1", 1, 64_000, 10 * 16384, 1485),
    ("L2", 2, 128_000, 40 * 16384, 5940),
    ("L3", 3, 384_000, 40 * 16384, 11880),
    ("L4a", 4, 4_000_000, 80 * 16384, 36000),
    ("L5", 5, 8_000_000, 112 * 16384, 40500),
]
H264 = [  # ITU-T H.264 Table A-1, VCL figures
    ("1", 10, 64_000, 175_000, 1485),
    ("1.1", 11, 192_000, 500_000, 3000),
    ("1.2", 12, 384_000, 1_000_000, 6000),
    ("1.3", 13, 768_000, 2_000_000, 11880),
    ("2", 20, 2_000_000, 2_000_000, 11880),
    ("2.1", 21, 4_000_000, 4_000_000, 19800),
]


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def find_convert():
    if len(sys.argv) > 1:
        return sys.argv[1]
    if os.environ.get("TEVARRO_CONVERT"):
        return os.environ["TEVARRO_CONVERT"]
    here = os.path.dirname(os.path.abspath(__file__))
    found = sorted(glob.glob(os.path.join(here, "..", "build*", "bin", "tevarro-convert")),
                   key=os.path.getmtime, reverse=True)
    return found[0] if found else ""


def make_source(path, seconds):
    run(["ffmpeg", "-v", "error", "-y",
         "-f", "lavfi", "-i",
         f"testsrc2=size=1280x720:rate=30000/1001:duration={seconds},noise=alls=30:allf=t+u",
         "-f", "lavfi", "-i",
         f"anoisesrc=color=pink:duration={seconds}:sample_rate=48000:amplitude=0.5",
         "-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "192k", "-ac", "2", path])


def video_packets(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
               "packet=dts_time,size", "-of", "csv=p=0", path], text=True).stdout
    packets = []
    for line in out.split():
        fields = line.split(",")
        if len(fields) >= 2 and fields[0] != "N/A":
            packets.append((float(fields[0]), int(fields[1]) * 8))
    packets.sort()
    return packets


def video_stream(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams",
               "-of", "json", path], text=True).stdout
    return json.loads(out)["streams"][0]


def average(packets):
    return sum(b for _, b in packets) / (len(packets) * STEP)


def peak_second(packets):
    best, total, j = 0, 0, 0
    for i, (t, bits) in enumerate(packets):
        while j < len(packets) and packets[j][0] < t + 1.0 - 1e-9:
            total += packets[j][1]
            j += 1
        best = max(best, total)
        total -= bits
    return best


def buffer_needed(packets, rate):
    """The largest fullness of a bucket that takes each picture's bits at its
    decoding time and drains at `rate`: the smallest decoder buffer, filled
    at `rate`, from which every picture can be taken on time."""
    fill = need = 0.0
    last = None
    for t, bits in packets:
        if last is not None:
            fill = max(0.0, fill - rate * (t - last))
        fill += bits
        need = max(need, fill)
        last = t
    return need


def esds_fields(path):
    """(bufferSizeDB in bits, maxBitrate) of the first video esds, or None."""
    with open(path, "rb") as f:
        data = f.read(8 << 20)  # the index comes first (faststart)

    def boxes(start, end):
        while start + 8 <= end:
            size, kind = struct.unpack(">I4s", data[start:start + 8])
            header = 8
            if size == 1:
                size = struct.unpack(">Q", data[start + 8:start + 16])[0]
                header = 16
            if size < header or start + size > end:
                return
            yield kind, start + header, start + size
            start += size

    def find(start, end, path_):
        for kind, body, stop in boxes(start, end):
            if kind != path_[0]:
                continue
            if len(path_) == 1:
                return body, stop
            skip = {b"stsd": 8, b"mp4v": 78}.get(kind, 0)
            found = find(body + skip, stop, path_[1:])
            if found:
                return found
        return None

    for _, trak, trak_end in [b for b in boxes(*find(0, len(data), [b"moov"])) if b[0] == b"trak"]:
        hit = find(trak, trak_end, [b"mdia", b"minf", b"stbl", b"stsd", b"mp4v", b"esds"])
        if not hit:
            continue
        pos = hit[0] + 4  # version and flags

        def descriptor(pos):
            tag = data[pos]
            pos += 1
            length = 0
            while True:
                byte = data[pos]
                pos += 1
                length = (length << 7) | (byte & 0x7F)
                if not byte & 0x80:
                    return tag, pos, length

        tag, pos, _ = descriptor(pos)  # ES_Descriptor
        pos += 3  # ES_ID, flags (no optional fields from this muxer)
        tag, pos, _ = descriptor(pos)  # DecoderConfigDescriptor
        if tag != 4:
            return None
        buffer_db = int.from_bytes(data[pos + 2:pos + 5], "big")
        max_rate = int.from_bytes(data[pos + 5:pos + 9], "big")
        return buffer_db * 8, max_rate
    return None


def main():
    convert = find_convert()
    if not convert or not os.access(convert, os.X_OK):
        print("tevarro-convert not found; pass its path", file=sys.stderr)
        return 2
    seconds = int(os.environ.get("SOURCE_SECONDS", "30"))
    # The labelled video rate of each preset, from the converter's own list.
    labels = {}
    for line in run([convert, "--help"], text=True).stdout.splitlines():
        words = line.split()
        if len(words) == 2 and words[0].isdigit() and "/" in words[1]:
            labels[int(words[0])] = int(words[1].split("/")[3].rstrip("K")) * 1000
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "hard.mp4")
        print(f"tevarro-convert: {convert}")
        print(f"making the {seconds} s source (1280x720, noise over moving pictures, pink noise)...")
        make_source(source, seconds)
        header = (f"{'preset':>6} {'label':>5} {'avg':>5} {'avg%':>6} {'peak':>5} {'x':>5} "
                  f"{'level':>5} {'need':>9} {'of':>9} {'lowest':>6} {'esds max':>8} {'esds buf':>9}  result")
        print()
        print(header)
        failures = 0
        for preset in sorted(labels):
            out = os.path.join(work, f"p{preset}")
            run([convert, "--preset", str(preset), "-o", out, source])
            path = os.path.join(out, "hard.mp4")
            stream = video_stream(path)
            packets = video_packets(path)
            h264 = stream["codec_name"] == "h264"
            ladder = H264 if h264 else MPEG4_SP
            label = labels[preset]
            avg = average(packets)
            peak = peak_second(packets)
            signalled = next((l for l in ladder if l[1] == stream.get("level")), None)
            lowest = next((l for l in ladder
                           if l[4] >= MB_RATE and avg <= l[2] and buffer_needed(packets, l[2]) <= l[3]),
                          None)
            reasons = []
            need = buffer_needed(packets, signalled[2]) if signalled else float("inf")
            if not signalled:
                reasons.append(f"unknown level {stream.get('level')}")
            elif need > signalled[3] or avg > signalled[2] or signalled[4] < MB_RATE:
                reasons.append("breaks its level")
            if signalled and lowest and lowest[1] != signalled[1]:
                reasons.append(f"fits {lowest[0]}")
            if not 0.90 * label <= avg <= 1.05 * label:
                reasons.append("average")
            if label == 768_000 and avg > 768_000:
                reasons.append("above 768k")
            if peak > 2 * label:
                reasons.append("peak")
            esds = None if h264 else esds_fields(path)
            if not h264:
                if not esds:
                    reasons.append("no esds")
                else:
                    buf, maxrate = esds
                    if signalled and (buf > signalled[3] or maxrate > signalled[2]):
                        reasons.append("esds beyond level")
                    if maxrate and buffer_needed(packets, maxrate) > buf:
                        reasons.append("esds buffer too small")
                    if maxrate < avg:
                        reasons.append("esds max below average")
            failures += bool(reasons)
            print(f"{preset:>6} {label // 1000:>4}k {avg / 1000:>5.0f} {100 * (avg / label - 1):>+5.1f}% "
                  f"{peak / 1000:>5.0f} {peak / label:>5.2f} "
                  f"{signalled[0] if signalled else '?':>5} {need:>9.0f} "
                  f"{signalled[3] if signalled else 0:>9} {lowest[0] if lowest else '-':>6} "
                  f"{(str(esds[1] // 1000) + 'k') if esds else '-':>8} {esds[0] if esds else '-':>9}  "
                  f"{'PASS' if not reasons else 'FAIL: ' + ', '.join(reasons)}")
        print()
        print(f"{len(labels) - failures} passed, {failures} failed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
