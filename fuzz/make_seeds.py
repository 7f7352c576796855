#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into OUT/<target>/, built here in readable form from the
formats the tests use (the same frames, requests, records and files), plus the ONVIF requests
kept as text under fuzz/seeds/onvif/ and the factory files the root maker given writes
(configuration, string table, pictures; the fuzz tree builds its own). A target with fewer seeds
than MIN_SEEDS names is an error: a seed source went missing."""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def put(out, target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- RTSP
def rtsp_request(method, cseq, extra="", path="/stream/av1_0"):
    return f"{method} rtsp://127.0.0.1:8554{path} RTSP/1.0\r\nCSeq: {cseq}\r\n{extra}\r\n"


def rtsp(out):
    session = [
        rtsp_request("OPTIONS", 1),
        rtsp_request("DESCRIBE", 2, "Accept: application/sdp\r\n"),
        rtsp_request("SETUP", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", "/stream/av1_0/track0"),
        rtsp_request("PLAY", 4, "Session: 1\r\nRange: npt=0.000-\r\n"),
        rtsp_request("GET_PARAMETER", 5, "Session: 1\r\n"),
        rtsp_request("PAUSE", 6, "Session: 1\r\n"),
        rtsp_request("TEARDOWN", 7, "Session: 1\r\n"),
    ]
    put(out, "rtsp", "plain_session", b"\x00" + "".join(session).encode())
    put(out, "rtsp", "udp_setup", b"\x00" + rtsp_request(
        "SETUP", 1, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n", "/stream/av1_0/track0").encode())
    put(out, "rtsp", "set_parameter", b"\x00" + rtsp_request(
        "SET_PARAMETER", 1, "Content-Type: text/parameters\r\nContent-Length: 9\r\n").encode() + b"barparam\n")
    put(out, "rtsp", "interleaved", b"\x00$\x01\x00\x04abcd" + rtsp_request("OPTIONS", 2).encode())
    post = ("POST /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: 3d1f2a\r\n"
            "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n")
    body = base64.b64encode("".join(session[:4]).encode()).decode()
    put(out, "rtsp", "tunnel_post", b"\x01" + (post + body).encode())
    put(out, "rtsp", "tunnel_get", b"\x01" + b"GET /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: 3d1f2a\r\n\r\n")


# ---------------------------------------------------------------- infrared core
def jl_frame(cls, flag, payload):
    f = bytearray([0x68, cls, len(payload), flag, 0, 0, 0, 0]) + bytes(payload)
    s = sum(b for i, b in enumerate(f) if i not in (6, 7)) & 0xFFFF
    f[6], f[7] = s & 0xFF, s >> 8
    return bytes(f)


def ircore_input(command, args, replies):
    data = bytes([command, len(args)]) + bytes(args)
    for r in replies:
        data += struct.pack("<H", len(r)) + r
    return data


def ircore(out):
    # Command numbers follow the target's table; replies as a healthy core gives them.
    cases = {
        "check_connect": (0, [], [jl_frame(0x01, 0x01, [0x09, 0x76])]),
        "sw_version": (1, [], [jl_frame(0x02, 0x01, [1, 2, 3, 4])]),
        "ir_mode": (4, [], [jl_frame(0x20, 0x01, [0x01, 0x02])]),
        "pixels": (5, [], [jl_frame(0x20, 0x01, [0x80, 0x02, 0x00, 0x02])]),
        "hotspot": (11, [0x80, 0x02, 0x00, 0x02, 0], [jl_frame(0x30, 0x01, [0, 1, 0, 2])]),
        "bias": (12, [], [jl_frame(0x31, 0x01, list(range(14)))]),
        "bad_list": (13, [], [jl_frame(0x27, 0x01, [0x01, 0x05])]),
        "palette": (14, [2], [jl_frame(0x11, 0x01, [0x02, 0x01, 0x01])]),
        "shutter": (16, [1], [jl_frame(0x12, 0x01, [0x03])] * 2),
        "gk": (21, [4], [bytes([0xF0, 5, 0x36, 1, 2, 3, 4, 0x0A, 0xFF])]),
        "bp": (25, [32], [bytes([0xAA, 0x55, 0x01, 4, 0, 1, 2, 3, 4, 10])]),
        "raw_exchange": (29, [0, 4], [jl_frame(0x30, 0x01, [1, 2])]),
        "table_g": (27, [], [jl_frame(0x20, 0x01, [0x04, 0x00, 0x02, 0x00]), jl_frame(0x06, 0x01, [0x01])] +
                    [jl_frame(0x06, 0x01, list(range(16)))] * 3),
        "table_o": (28, [], [jl_frame(0x20, 0x01, [0x04, 0x00, 0x02, 0x00]), jl_frame(0x08, 0x01, [0x01])] +
                    [jl_frame(0x08, 0x01, list(range(16)))] * 3),
        "cut_reply": (0, [], [jl_frame(0x01, 0x01, [0x09, 0x76])[:5]]),
    }
    for name, (cmd, args, replies) in cases.items():
        put(out, "ircore", name, ircore_input(cmd, args, replies))


# ---------------------------------------------------------------- laser range finder
def laser_reply(cmd, distance_dm, status=1):
    body = bytes([0x55, 0xAA, cmd, status, 0, 0, distance_dm >> 8 & 0xFF, distance_dm & 0xFF])
    return body + bytes([sum(body) & 0xFF])


def laser(out):
    single = laser_reply(0x88, 1000)
    put(out, "laser", "single", bytes([1, len(single)]) + single)
    put(out, "laser", "check", bytes([0, len(single)]) + single)
    cont = laser_reply(0x89, 523)
    put(out, "laser", "continuous", bytes([2, len(cont)]) + cont + bytes([4, len(cont)]) + cont + bytes([3, 0]))
    bad = laser_reply(0x88, 1000, status=0)
    put(out, "laser", "status_zero", bytes([1, len(bad)]) + bad + bytes([5, 3]) + b"\x55\xaa\x88")


# ---------------------------------------------------------------- inertial sensor records
def imu(out):
    def sample(kind, x, y, z):
        return struct.pack("<HHiiiQ", kind, 0, x, y, z, 123456789)

    def marker(kind, what):
        return struct.pack("<HHi", kind, 0, what)

    level = sample(1, 0, 0, 16384) + sample(2, 10, -10, 0)
    tilted = sample(1, 2834, 0, 16135)
    data = marker(17, 0) + level * 3 + tilted + marker(18, 7) + b"\x01\x00\x00"
    # Each read size (two bytes) precedes its bytes.
    put(out, "imu", "records", struct.pack("<H", 24 * 4) + data[:96] + struct.pack("<H", 100) + data[96:])
    put(out, "imu", "cut_record", struct.pack("<H", 30) + level + struct.pack("<H", 200) + tilted)


# ---------------------------------------------------------------- phone app
def crc16_xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = (crc << 1 ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def phone_frame(cmd, payload, status=0):
    body = struct.pack("<I", 22 + len(payload)) + bytes([cmd, status]) + bytes(16) + bytes(payload)
    return b"\xfb" + body + struct.pack("<H", crc16_xmodem(body))


def phone(out):
    put(out, "phone", "heart_beat", phone_frame(ord("1"), []))
    put(out, "phone", "device_info", phone_frame(ord("3"), [0x03]))
    for param in range(1, 9):
        put(out, "phone", f"get_param_{param}", phone_frame(ord("3"), [param]))
    put(out, "phone", "set_zoom", phone_frame(ord("4"), [0x01, 0x02]))
    put(out, "phone", "set_palette", phone_frame(ord("4"), [0x03, 0x01]))
    put(out, "phone", "set_scene", phone_frame(ord("4"), [0x07, 0x01, 0x02, 0x03]))
    put(out, "phone", "set_time", phone_frame(ord("2"), list(b"2024-05-06 07:08:09")))
    put(out, "phone", "device_function", phone_frame(ord("5"), [0x01, 0x01]))
    put(out, "phone", "two_frames", phone_frame(ord("1"), []) + phone_frame(ord("3"), [0x02]))


# ---------------------------------------------------------------- agent
def agent(out):
    # The five fields the agent writes into the shared-memory block, one message after another.
    def msg(kind, data=0, a1=0, a2=0, a3=0):
        return struct.pack("<iiiii", kind, data, a1, a2, a3)

    put(out, "agent", "start_server", msg(180, 1, 4, 4, 0))
    put(out, "agent", "quiet_then_start", msg(111) + msg(180, 0, 1, 2, 3) + msg(187))
    put(out, "agent", "cut", msg(179) + msg(180)[:10])


# ---------------------------------------------------------------- pictures
def bmp_file(width, height, bpp, offset=54):
    row = (width * bpp // 8 + 3) & ~3
    pixels = bytes((x * 37 + y * 11) & 0xFF for y in range(abs(height)) for x in range(row))
    head = b"BM" + struct.pack("<IHHI", 0, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, 0, 0, 0, 0, 0)
    return head + info + bytes(offset - 54) + pixels


def png_file(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes((x * 9 + y) & 0xFF for x in range(width * 4)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def pictures(out, root):
    for mode in range(3):
        put(out, "bmp", f"bmp24_{mode}", bytes([mode]) + bmp_file(8, 6, 24))
        put(out, "bmp", f"bmp32_top_down_{mode}", bytes([mode]) + bmp_file(5, -4, 32))
    put(out, "bmp", "bmp24_offset", bytes([0]) + bmp_file(3, 3, 24, offset=70))
    # image target: first byte = name (0 png, 1 jpg, 2 bmp) + 3 x loader.
    png = png_file(6, 4)
    for loader in range(6):
        put(out, "image", f"png_{loader}", bytes([loader * 3 + 0]) + png)
        put(out, "image", f"bmp_{loader}", bytes([loader * 3 + 2]) + bmp_file(6, 4, 24))
    if root:
        n = 0
        for dirpath, _, files in sorted(os.walk(os.path.join(root, "oem"))):
            for name in sorted(files):
                ext = name.lower().rsplit(".", 1)[-1]
                path = os.path.join(dirpath, name)
                if ext in ("png", "jpg", "bmp") and os.path.getsize(path) <= 64 * 1024 and n < 24:
                    kind = {"png": 0, "jpg": 1, "bmp": 2}[ext]
                    with open(path, "rb") as f:
                        data = f.read()
                    put(out, "image", f"root_{n}_{name}", bytes([kind + 3 * (n % 6)]) + data)
                    if ext == "bmp":
                        put(out, "bmp", f"root_{n}_{name}", bytes([n % 3]) + data)
                    n += 1


# ---------------------------------------------------------------- application package
def app_pack(out):
    def ror3(c):
        return ((c >> 3) | (c << 5)) & 0xFF

    def pack(body, version, model):
        plain = body + version.ljust(6, b"\0") + model.ljust(12, b"\0")
        stored = bytes(ror3(b ^ 0x5A) for b in plain)
        return stored + struct.pack(">H", crc16_xmodem(stored))

    good = pack(b"#!/bin/sh\necho new app\n", b"1.2.3", b"VR-640")
    # First byte: bit 0 installs, bit 1 seals the CRC again after a mutation.
    put(out, "app_pack", "check", b"\x00" + good)
    put(out, "app_pack", "install", b"\x01" + good)
    put(out, "app_pack", "sealed_install", b"\x03" + good)
    put(out, "app_pack", "tail_only", b"\x02" + pack(b"", b"9.9.9", b"M"))
    put(out, "app_pack", "short", b"\x03" + good[:10])


# ---------------------------------------------------------------- configuration files
def config(out, root):
    put(out, "config", "main_small", b"\x00\x00[setting]\nINI_PALETTE = 2\nINI_LANG = 1\nINI_ZOOM = 99\n"
        b"INI_WIFI_AP_SSID = ap\n[div]\nINI_DIV_X_a1 = 3\n[div_group]\nINI_DIV_CFG_NUM_a = 1\n")
    put(out, "config", "fixed_small", b"\x01\x00[settings]\nINI_RANGING_X_FIXED = 5\nINI_BC_SW = 1\n")
    put(out, "config", "strings_small", b"\x02\x01\xef\xbb\xbfid\ten\tzh\n1\tPalette\tP\n2\tZoom\tZ\n")
    if root:
        for name, sel in (("oem/qox_res/ini/config.ini", 0), ("oem/qox_res/ini/config_ranging_fixed.ini", 1),
                          ("oem/qox_res/string/string.txt", 2)):
            path = os.path.join(root, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
                for lang in (0, 1):
                    put(out, "config", f"root_{os.path.basename(name)}_{lang}", bytes([sel, lang]) + data)
    put(out, "bad_pixel", "two_pixels", "[bad_num]\nINI_BAD_TOTAL_NUM = 2\n[bad_0]\nINI_BAD_NUM = 0\n"
        "INI_BAD_X = 10\nINI_BAD_Y = 20\n[bad_1]\nINI_BAD_NUM = 1\nINI_BAD_X = 255\nINI_BAD_Y = 191\n")
    put(out, "bad_pixel", "incomplete", "[bad_num]\nINI_BAD_TOTAL_NUM = 3\n[bad_0]\nINI_BAD_X = 1\n")
    put(out, "storage_files", "date", b"\x00" + b"2024-05-06 07:08:09")
    put(out, "storage_files", "date_bad", b"\x00" + b"2024-13-45 99:08:09\n")
    put(out, "storage_files", "serial", b"\x01" + b"SN0123456789ABCD")
    put(out, "storage_files", "serial_long", b"\x01" + b"SN0123456789ABCDEFGH\n")
    put(out, "storage_files", "serial_kept", b"\x02" + b"SN42")


def onvif(out):
    """The requests kept as text, each without and with authentication (the target's first byte),
    the second byte setting the sizes of the pieces they arrive in."""
    src = os.path.join(HERE, "seeds", "onvif")
    for name in sorted(os.listdir(src)):
        with open(os.path.join(src, name), "rb") as f:
            request = f.read()
        base = name.rsplit(".", 1)[0]
        put(out, "onvif", base, b"\x00\x25" + request)
        put(out, "onvif", base + "_auth", b"\x01\x0b" + request)


SOAP_WORDS = ["POST ", " HTTP/1.1", "Content-Length: ", "Content-Type: application/soap+xml", "Authorization: Digest ",
              "<?xml version=\"1.0\"?>", "<s:Envelope", "</s:Envelope>", "<s:Header>", "<s:Body>", "</s:Body>",
              "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"", "<wsse:Security>", "<wsse:UsernameToken>",
              "<wsse:Username>", "<wsse:Password", "<wsse:Nonce>", "<wsu:Created>", "PasswordDigest",
              "<tt:", "<trt:", "<tds:", "<tptz:", "<timg:", "<tev:", "ProfileToken", "/>", "&amp;", "<![CDATA["]


def onvif_dict(out):
    """The SOAP actions the dispatch table names, with the envelope's words."""
    import re
    with open(os.path.join(TOP, "src", "onvif", "onvif", "soap_handlers.cpp")) as f:
        actions = sorted(set(re.findall(r'\{"([A-Za-z]+)", soap_', f.read())))
    with open(os.path.join(out, "onvif.dict"), "w") as f:
        f.write("# SOAP actions of the dispatch table and the envelope's words (made by make_seeds.py).\n")
        for w in SOAP_WORDS + actions:
            f.write('"' + w.replace("\\", "\\\\").replace('"', '\\"') + '"\n')
    return len(actions)


def factory_root(tmp, maker):
    """The factory files of the root maker."""
    root = os.path.join(tmp, "root")
    os.makedirs(root)
    try:
        subprocess.run([maker, root], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=dict(os.environ, VR_ROOT=root), timeout=120)
    except (subprocess.SubprocessError, OSError) as e:
        sys.exit(f"make_seeds: the root maker {maker} failed: {e}")
    return root


# The fewest seeds each target must get; fewer means a source of seeds went missing.
MIN_SEEDS = {"agent": 3, "app_pack": 5, "bad_pixel": 2, "bmp": 7, "config": 9, "image": 36, "imu": 1,
             "ircore": 1, "laser": 1, "onvif": 2, "phone": 5, "rtsp": 6, "storage_files": 5}


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_seeds.py OUT_DIR VR_MKROOT")
    out, maker = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with tempfile.TemporaryDirectory(prefix="vr_seeds.") as tmp:
        root = factory_root(tmp, maker)
        rtsp(out)
        ircore(out)
        laser(out)
        imu(out)
        phone(out)
        agent(out)
        pictures(out, root)
        config(out, root)
        app_pack(out)
        onvif(out)
        onvif_dict(out)
    short = []
    for target in sorted(os.listdir(out)):
        if target.endswith(".dict"):
            continue
        n = len(os.listdir(os.path.join(out, target)))
        print(f"{target}: {n} seeds")
        if n < MIN_SEEDS.get(target, 1):
            short.append(f"{target} has {n} seeds, fewer than {MIN_SEEDS[target]}")
    missing = sorted(set(MIN_SEEDS) - set(os.listdir(out)))
    short += [f"{t} has no seeds" for t in missing]
    if short:
        sys.exit("make_seeds: " + "; ".join(short))


if __name__ == "__main__":
    main()
