#!/usr/bin/python3
"""Writes docs/performance.md: builds the benchmark tree (build-bench/, RelWithDebInfo without
sanitizers: the build that ships, as scripts/bench_check.sh lays it out), runs every benchmark program once
a round (its benchmarks and their references in a random order), each pinned to the same cores, measures vr_app at
rest, runs the RTSP servers' comparison, and writes the tables with the ratios of our times to the references'.

    scripts/perf-doc.py [--cpus 6,7] [--repetitions 9] [--skip-rtsp] [--out docs/performance.md]
    scripts/perf-doc.py --from-raw     the document again from the last run's results

VR_JOBS=N: N compilers at a time for the build. The raw results stay in build-bench/perf/
(one JSON file per program and round, the RTSP table as text). Exit status 1 when a program fails or a
benchmark reports an error (a reference whose result is not ours fails its benchmark). Each run
keeps its ratios in build-bench/perf/ratios.json and prints how far each moved from the run
before."""
import argparse
import json
import os
import platform
import re
import subprocess
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TREE = os.path.join(TOP, "build-bench")
RAW = os.path.join(TREE, "perf")

# The programs, how many times each of its benchmarks runs in a round, and the run-time options
# each is measured with; each program runs once per round, its benchmarks in a random order, so
# that each benchmark and its reference meet the same moments of the machine. The SDK program's
# samples are short (its hundred operations would otherwise take minutes a round): each of them
# runs three times a round, interleaved, so that its fastest time is the fastest of 27 samples
# spread over the run, not of 9.
PROGRAMS = {
    "bench_lvgl": (1, []),
    "bench_main_view": (1, []),
    "bench_ui_toolkit": (1, []),
    "bench_main_actions": (1, []),
    "bench_pipeline": (1, []),
    "bench_blend": (1, []),
    "bench_update": (1, []),
    "bench_onvif": (1, []),
    "bench_temp": (1, []),
    "bench_sdk_image": (3, ["--benchmark_min_time=0.05"]),
}

# Rows of the general tables: what is measured, (program, benchmark), then the reference as
# (program, benchmark) or a fixed text, and a note on the reference. References in RIVALS do the
# same work as ours; the others (a memcpy, a plain loop, a period) give the scale.
SECTIONS = [
    ("Interface", [
        ("LVGL: full redraw of a 1440x1080 transparent screen (the device's case: the interface "
         "plane over the video) with 40 labels, 30 images and 10 styled boxes",
         ("bench_lvgl", "BM_FullRedrawTransparentScreen"), None, ""),
        ("LVGL: the same scene on an opaque screen",
         ("bench_lvgl", "BM_FullRedrawOpaqueScreen"), None, ""),
        ("LVGL: partial redraw, one label of the scene changed",
         ("bench_lvgl", "BM_PartialRedrawOneLabel"), None, ""),
        ("Main screen: one 500 ms status tick with the picture centre's colour class unchanged "
         "(shutter count, clock, storage and recording icons, USB link, charger and battery inputs)",
         ("bench_main_view", "BM_StatusTickCentreUnchanged"), "500 ms", "the tick's period"),
        ("Reticle recolouring, `img_fill_px_alpha` on a 512x512 picture with 5% marked pixels: "
         "mark visible",
         ("bench_ui_toolkit", "BM_ImgFillPxAlpha/0"), ("bench_ui_toolkit", "BM_PlainFillMarkedPixels"),
         "plain C doing the same: every pixel read as a 32-bit word and, when its alpha is above 16, "
         "given the colour and alpha 255; its picture checked against ours"),
        ("The same, mark faded out (level 10): the picture read to find it shows no mark, then the "
         "kept positions of the mark filled",
         ("bench_ui_toolkit", "BM_ImgFillPxAlpha/10"), None, ""),
        ("Recording clock drawn into a 640x480 frame, second unchanged (the clock copied in)",
         ("bench_main_actions", "BM_RecClockSecondUnchanged"), ("bench_main_actions", "BM_MemcpyClockBytes"),
         "for scale, less work: memcpy of the clock's bytes alone (the frame period at 50 fps is 20 ms)"),
        ("The same, a new second (the text rendered again, then copied)",
         ("bench_main_actions", "BM_RecClockSecondChanged"), ("bench_main_actions", "BM_MemcpyClockBytes"),
         "for scale, less work: the same memcpy, without the text's rendering"),
    ]),
    ("Video pipeline", [
        ("Display pull thread, per 640x480 frame: centre colour, zoom crop and scale, picture-in-picture",
         ("bench_pipeline", "zoom2_pip/pull/640x480"), ("bench_pipeline", "zoom2_pip/libyuv/640x480"),
         "for scale, less work: libyuv's bilinear `RGBScale` of a 640x480 frame's centre to the whole "
         "frame (the zoom's scale alone, without the centre colour and the picture-in-picture)"),
        ("Memcpy of one 640x480 frame (921,600 bytes), for scale",
         ("bench_pipeline", "BM_MemcpyOneFrame"), None, ""),
        ("Blend stage, per 1440x1080 frame: the interface OR-ed over the frame, then NV12 conversion "
         "(the whole process's processor time: the channels' threads count)",
         ("bench_blend", "BM_BlendStage_OrAndNv12"), ("bench_blend", "BM_Reference_PlainOrAndNv12"),
         "the same work plainly: the interface OR-ed into the frame a 64-bit word at a time, every "
         "word, then libyuv's `ARGBToNV12`; its NV12 picture checked against ours"),
        ("Analogue output's channel, per composed frame: 1440x1080 ARGB scaled to 720x576 and turned "
         "into UYVY (the whole process's processor time)",
         ("bench_blend", "BM_CvbsStage_ScaleToUyvy"), ("bench_blend", "BM_Reference_LibyuvScaleToUyvy"),
         "the same work in libyuv: bilinear `ARGBScale`, then `ARGBToUYVY`; its UYVY picture checked "
         "against ours"),
        ("Memcpy of the bytes the blend stage moves once (the interface over the frame, then an NV12 "
         "picture's worth), for scale",
         ("bench_blend", "BM_Reference_MemcpyOnce"), None, ""),
    ]),
    ("Application package", [
        ("CRC-16/XMODEM check of a 64 MiB package in memory (sixteen bytes per step through slicing tables)",
         ("bench_update", "crc/ours/64MiB"), ("bench_update", "crc/plain/64MiB"),
         "the same CRC the classic way, one byte per step through one 256-entry table; both "
         "checksums checked against each other"),
        ("The whole check in memory (`pak_verify`: CRC, then the unscramble in place), 64 MiB",
         ("bench_update", "BM_PakVerify"), ("bench_update", "crc/ours/64MiB"),
         "for scale, less work: our CRC check alone, as above, without the unscramble"),
        ("The unscramble alone, 64 MiB",
         ("bench_update", "BM_Unscramble"), None, ""),
    ]),
    ("ONVIF server", [
        ("GetDeviceInformation from parsed request to sent reply (`soap_process_request`)",
         ("bench_onvif", "BM_GetDeviceInformation"), None, ""),
        ("Parse of a 4 KB SOAP request by the server's in-place reader (a tree of elements and "
         "attributes, names and values left in the text)",
         ("bench_onvif", "BM_ParseOwnReader"), ("bench_onvif", "BM_ParseLibxml2Sax"),
         "libxml2 reading the same text through its SAX1 interface (no tree, no namespace "
         "resolution), counting elements and attributes; the counts checked against our tree's"),
    ]),
    ("Temperature library (256x192 frames)", [
        ("Rectangle temperature of 255x191 pixels, each pixel a 3x3 trimmed mean (`get_rect_temp`)",
         ("bench_temp", "get_rect_temp/sdk/256x192"), ("bench_temp", "get_rect_temp/opencv/256x192"),
         "for scale, other work: OpenCV's 3x3 `medianBlur` (a median where ours averages the middle "
         "seven), `minMaxLoc` and `mean` of the same 16-bit frame; its medians checked against plain C's"),
        ("`temp_correct` on every pixel, the parameters given at run time",
         ("bench_temp", "temp_correct/sdk/256x192"), ("bench_temp", "temp_correct/plain/256x192"),
         "plain C of the same formula and per-frame work: the factors and the ambient temperature's "
         "fourth power once per frame, per pixel `pow(t, 4)`, the difference, the division and two "
         "square roots; its frame checked against ours"),
        ("NUC path: `recalc_NUC_with_env_correct`, then `remap_temp`, on every pixel",
         ("bench_temp", "nuc_env_remap/sdk/256x192"), ("bench_temp", "nuc_env_remap/plain/256x192"),
         "plain C of the same integer formula and lookup, the factors given at run time; its frame "
         "checked against ours"),
    ]),
]

RIVALS = {
    ("bench_ui_toolkit", "BM_PlainFillMarkedPixels"),
    ("bench_blend", "BM_Reference_PlainOrAndNv12"),
    ("bench_blend", "BM_Reference_LibyuvScaleToUyvy"),
    ("bench_update", "crc/plain/64MiB"),
    ("bench_onvif", "BM_ParseLibxml2Sax"),
    ("bench_temp", "temp_correct/plain/256x192"),
    ("bench_temp", "nuc_env_remap/plain/256x192"),
}
# References of other work, given for scale: their figure, no ratio.
SCALE = {
    ("bench_pipeline", "zoom2_pip/libyuv/640x480"),
    ("bench_main_actions", "BM_MemcpyClockBytes"),
    ("bench_update", "crc/ours/64MiB"),
    ("bench_temp", "get_rect_temp/opencv/256x192"),
}

# The module SDK's operations, their names in the programs' API and the OpenCV counterpart.
SDK_OPS = [
    ("y16_to_y14", "`y16_to_y14`", "`convertTo(CV_16U, 0.25)` (rounds where ours shifts)", True),
    ("y14_to_y8", "`y14_to_y8`", "`convertTo(CV_8U, 255/16383)` (rounds where ours truncates)", True),
    ("y14_to_rgb", "`y14_to_rgb`", "`convertTo` + `GRAY2RGB` (the same grey levels, rounded)", True),
    ("yuv422_to_rgb", "`yuv422_to_rgb`", "`cvtColor(YUV2RGB_YUY2)` (video range where ours is full range: other coefficients, so another picture; its result checked against that formula in plain C)", False),
    ("yuv444_to_rgb", "`yuv444_to_rgb`", "`cvtColor(YUV2RGB)` (its fixed-point coefficients)", True),
    ("rgb_to_bgr", "`rgb_to_bgr`", "`cvtColor(RGB2BGR)`", True),
    ("rotate_left_90", "`rotate_left_90` (16-bit)", "`rotate(90 CCW)`", True),
    ("rotate_right_90", "`rotate_right_90` (16-bit)", "`rotate(90 CW)`", True),
    ("rotate_180", "`rotate_180` (16-bit)", "`rotate(180)`", True),
    ("mirror", "`mirror` (16-bit)", "`flip(1)`", True),
    ("flip", "`flip` (16-bit)", "`flip(0)`", True),
    ("rotate_left_90_rgb", "`rotate_left_90` (RGB)", "`rotate(90 CCW)`", True),
    ("mirror_rgb", "`mirror` (RGB)", "`flip(1)`", True),
    ("pseudocolor", "`y14_map_to_yuyv_pseudocolor`", "`convertTo` to the palette index + `LUT` of pixel pairs to YUYV words (less work: each chroma byte one pixel's, not the pair's mean; its Y bytes checked against ours)", False),
    ("get_histogram", "`get_histogram`", "`calcHist` (16383 bins)", True),
    ("auto_gain_control", "`y14_image_auto_gain_control`", "16-bit CLAHE, one tile (other work)", False),
    ("gaussian_filter_3", "`gaussian_filter` n = 3", "`filter2D` with our 3x3 kernel (13, 36, 60 / 256; not separable), `BORDER_REPLICATE`: the same values but for the outermost pixels, where OpenCV repeats the side pixel and ours takes the centre's value (left out of the check)", True),
    ("gaussian_filter_5", "`gaussian_filter` n = 5", "`sepFilter2D` with the 5-tap Gaussian row whose outer product is our kernel (sigma 1), `BORDER_REPLICATE`: within one level (ours rounds each of the 25 weights to a float; OpenCV rounds, ours truncates: delta -0.5), the outer two pixels left out of the check as for n = 3", True),
    ("extract_detail", "`y14_image_extract_detail`", "`filter2D` with our 3x3 kernel + `subtract` (the same values, the outermost pixels left out as above)", True),
    ("image_enhance", "`y14_image_enhance`", "`GaussianBlur` + `addWeighted` (other work: no AGC, no detail table)", False),
    ("noise_reduction", "`y14_image_spatial_noise_reduction`", "`bilateralFilter` d = 5, float (other work)", False),
    ("gain_switch_detect", "`gain_switch_detect`", "two `countNonZero`", True),
    ("overexposure_detect", "`overexposure_detect`", "`countNonZero`", True),
    ("y14_to_yuv444", "`y14_to_yuv444`", None, False),
    ("yuv444_to_yuv422", "`yuv444_to_yuv422`", None, False),
    ("yuv422_add_y", "`yuv422_add_y`", None, False),
]
SDK_SIZES = ["256x192", "640x512"]

# A ratio at or above this counts as "close to the reference or slower" in the summary.
CLOSE = 0.9

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


PIPELINE_SECTION = "## The live picture through the pipeline"


def run(cmd, **kw):
    print("perf-doc: " + " ".join(cmd), file=sys.stderr, flush=True)
    return subprocess.run(cmd, cwd=TOP, **kw)


def build(skip_rtsp):
    env = dict(os.environ)
    if run(["scripts/bench_check.sh", "--build"], env=env).returncode != 0:
        sys.exit("perf-doc: the benchmark tree did not build")
    if not skip_rtsp:
        # The RTSP comparison also needs the file server, the root maker and the core simulator.
        jobs = ["-j", env["VR_JOBS"]] if env.get("VR_JOBS") else []
        if run(["ninja", "-C", TREE] + jobs + ["bin/rtsp_file_server"], stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit("perf-doc: the RTSP comparison's file server did not build")
    # The program at rest, and the root maker and simulators it runs with.
    jobs = ["-j", env["VR_JOBS"]] if env.get("VR_JOBS") else []
    if run(["ninja", "-C", TREE] + jobs + ["bin/vr_app", "bin/vr_mkroot", "bin/ircore_sim", "bin/imu_sim"],
           stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("perf-doc: vr_app and its simulators did not build")


def raw_path(prog, rnd):
    return os.path.join(RAW, "%s.%d.json" % (prog, rnd))


def measure(cpus, repetitions):
    """Runs every program `repetitions` times in rounds (each program once per round, every
    benchmark as many times per run as PROGRAMS says, in a random order), so that a benchmark and its reference are measured
    seconds apart in every round and the rounds are spread over the whole measurement."""
    for name in os.listdir(RAW):
        if re.match(r".*\.\d+\.json$", name):
            os.remove(os.path.join(RAW, name))
    for rnd in range(repetitions):
        for prog, (runs, extra) in PROGRAMS.items():
            out = raw_path(prog, rnd)
            cmd = ["taskset", "-c", cpus, os.path.join(TREE, "bin", prog),
                   "--benchmark_repetitions=%d" % runs, "--benchmark_report_aggregates_only=false",
                   "--benchmark_enable_random_interleaving=true",
                   "--benchmark_out_format=json",
                   "--benchmark_out=" + out] + extra
            with open(os.path.join(RAW, prog + ".log"), "w") as log:
                if run(cmd, stdout=log, stderr=subprocess.STDOUT).returncode != 0:
                    sys.exit("perf-doc: %s failed; see %s" % (prog, log.name))
            failed_checks(prog, rnd)


def failed_checks(prog, rnd):
    """Exits when a benchmark of the program's run in round `rnd` reported an error: a reference or
    an operation whose result was not the one checked for."""
    with open(raw_path(prog, rnd)) as f:
        data = json.load(f)
    errors = sorted({"%s: %s" % (b.get("run_name", b["name"]), b.get("error_message", ""))
                     for b in data["benchmarks"] if b.get("error_occurred")})
    if errors:
        sys.exit("perf-doc: %s: a benchmark failed its check:\n  %s" % (prog, "\n  ".join(errors)))


class Times:
    """One benchmark's (wall, processor) time in ns of every run in every round."""

    def __init__(self):
        self.samples = []

    def fastest(self):
        return (min(t[0] for t in self.samples), min(t[1] for t in self.samples))

    def __getitem__(self, i):
        return self.fastest()[i]


def load_results():
    """Every benchmark's times in every round of the last run, from build-bench/perf/."""
    results = {}
    context = {}
    for prog in PROGRAMS:
        times = {}
        rnd = 0
        while os.path.exists(raw_path(prog, rnd)):
            failed_checks(prog, rnd)
            with open(raw_path(prog, rnd)) as f:
                data = json.load(f)
            for b in data["benchmarks"]:
                if b.get("run_type") == "aggregate":
                    continue
                scale = TO_NS[b.get("time_unit", "ns")]
                # A benchmark timed by the whole process's processor time is named with a suffix
                # saying so; its row is known by the benchmark's own name.
                name = b.get("run_name", b["name"]).removesuffix("/process_time")
                times.setdefault(name, Times()).samples.append(
                    (b["real_time"] * scale, b["cpu_time"] * scale))
            context = data["context"]
            rnd += 1
        if not rnd:
            sys.exit("perf-doc: no results of %s in %s" % (prog, RAW))
        results[prog] = times
    return results, context


def ratios(o, r):
    """Our time over the reference's, (wall, processor), of the fastest samples. (The median of
    the rounds' own ratios was tried: over two runs it moved more than this.)"""
    return tuple(o.fastest()[i] / r.fastest()[i] for i in (0, 1))


def process_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def machine_seconds():
    """Processor time every process of the machine has used since boot, in seconds (/proc/stat:
    user, nice, system, irq, softirq and steal time)."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return (v[0] + v[1] + v[2] + v[5] + v[6] + (v[7] if len(v) > 7 else 0)) / os.sysconf("SC_CLK_TCK")


class MachineLoad:
    """The machine's load over a stretch of time: the cores its processes kept busy, and the
    one-minute load average at the end."""

    def __enter__(self):
        import time
        self.t0, self.s0 = time.monotonic(), machine_seconds()
        return self

    def __exit__(self, *exc):
        import time
        self.busy = (machine_seconds() - self.s0) / (time.monotonic() - self.t0)
        self.loadavg = os.getloadavg()[0]
        return False


def fmt_load(busy, loadavg):
    return "%.1f of %d cores busy, load average %.1f" % (busy, os.cpu_count(), loadavg)


def at_rest(cpus, net_services, settle=10.0, span=20.0):
    """Processor time of vr_app on the main screen with the simulated core and no stream client,
    in cores (seconds of processor time per second), over `span` seconds after `settle`; then the
    cores the machine's other processes kept busy meanwhile and the load average."""
    import shutil
    import signal
    import tempfile
    import time
    binary = lambda name: os.path.join(TREE, "bin", name)
    tmp = tempfile.mkdtemp(prefix="perf_doc_")
    sims = []
    app = None
    try:
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        subprocess.run([binary("vr_mkroot"), root], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, VR_ROOT=root)
        env.pop("VR_WINDOW", None)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for sim in ("ircore_sim", "imu_sim"):
            sims.append(subprocess.Popen([binary(sim)], env=env, **quiet))
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(root, "dev/ttyS1")) and time.monotonic() < deadline:
            time.sleep(0.1)
        cmd = ["taskset", "-c", cpus, binary("vr_app")]
        if net_services:
            # The phone-app server's port is fixed: a network namespace of its own.
            env["VR_NET_SERVICES"] = "1"
            cmd = [os.path.join(TOP, "tests/support/in_private_ns.sh"), "net"] + cmd
        app = subprocess.Popen(cmd, env=env, **quiet)
        screen = os.path.join(root, "sim/screen.png")
        deadline = time.monotonic() + 60
        while not os.path.exists(screen):
            if app.poll() is not None or time.monotonic() > deadline:
                sys.exit("perf-doc: vr_app did not come up for the rest measurement")
            time.sleep(0.2)
        time.sleep(settle)
        # The namespace wrapper and taskset exec the program, so the process is vr_app itself.
        with open("/proc/%d/comm" % app.pid) as f:
            if f.read().strip() != "vr_app":
                sys.exit("perf-doc: the rest measurement found another process than vr_app")
        with MachineLoad() as load:
            t0, c0 = time.monotonic(), process_seconds(app.pid)
            time.sleep(span)
            t1, c1 = time.monotonic(), process_seconds(app.pid)
        cores = (c1 - c0) / (t1 - t0)
        return (cores, max(load.busy - cores, 0.0), load.loadavg)
    finally:
        for p in ([app] if app else []) + sims:
            if p.poll() is None:
                p.send_signal(signal.SIGINT if p is app else signal.SIGTERM)
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def rtsp_table(cpus, measure_now=True):
    out = os.path.join(RAW, "rtsp.md")
    loads = os.path.join(RAW, "rtsp-load.json")
    if measure_now:
        with open(out, "w") as f, MachineLoad() as load:
            r = run(["taskset", "-c", cpus, "/usr/bin/python3", "bench/rtsp/rtsp_bench.py", "--bin",
                     os.path.join(TREE, "bin")], stdout=f)
        if r.returncode != 0:
            sys.exit("perf-doc: the RTSP comparison failed")
        with open(loads, "w") as f:
            json.dump([load.busy, load.loadavg], f)
    with open(out) as f:
        caption, _, table = f.read().strip().partition("\n")
    with open(loads) as f:
        busy, loadavg = json.load(f)
    return (caption + ". The machine meanwhile, the servers and clients included: %s.\n\n" % fmt_load(busy, loadavg)
            + table)


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            v = ns / scale
            break
    else:
        unit, v = "ns", ns
    digits = 0 if v >= 100 else 1 if v >= 10 else 2
    return "%.*f %s" % (digits, v, unit)


def fmt_pair(t):
    """Processor time, then wall-clock time."""
    return "%s (%s wall)" % (fmt_time(t[1]), fmt_time(t[0]))


def ratio(a, b):
    """The processor times' ratio, then the wall-clock times'."""
    wall, cpu = ratios(a, b)
    return "%.2f (%.2f)" % (cpu, wall)


def general_tables(results):
    lines = []
    for title, rows in SECTIONS:
        lines += ["## " + title, "",
                  "| what | benchmark | processor time (wall) | reference | reference's processor time (wall) | ratio (wall) |",
                  "|---|---|---|---|---|---|"]
        for what, ours, ref, note in rows:
            o = results[ours[0]][ours[1]]
            name = "`%s` `%s`" % ours
            if ref is None:
                lines.append("| %s | %s | %s | — | | |" % (what, name, fmt_pair(o)))
            elif isinstance(ref, str):
                lines.append("| %s | %s | %s | %s | %s | |" % (what, name, fmt_pair(o), note, ref))
            else:
                if ref not in RIVALS and ref not in SCALE:
                    sys.exit("perf-doc: %s: the reference %s is neither same work (RIVALS) nor for scale (SCALE)"
                             % (ours[1], ref[1]))
                r = results[ref[0]][ref[1]]
                lines.append("| %s | %s | %s | %s (`%s`) | %s | %s |" % (
                    what, name, fmt_pair(o), note, ref[1], fmt_pair(r),
                    "for scale" if ref in SCALE else ratio(o, r)))
        lines.append("")
    return lines


def sdk_table(results):
    res = results["bench_sdk_image"]
    head = "| operation | OpenCV counterpart |"
    rule = "|---|---|"
    for size in SDK_SIZES:
        head += " %s: SDK / OpenCV, processor time | ratio (wall) |" % size
        rule += "---|---|"
    lines = [head, rule]
    close = []
    for key, label, counterpart, same in SDK_OPS:
        row = "| %s | %s |" % (label, counterpart or "—")
        for size in SDK_SIZES:
            o = res["%s/sdk/%s" % (key, size)]
            if counterpart:
                r = res["%s/opencv/%s" % (key, size)]
                row += " %s / %s | %s |" % (fmt_time(o[1]), fmt_time(r[1]), ratio(o, r) if same else "for scale")
                if same and ratios(o, r)[1] >= CLOSE:
                    close.append("%s at %s (%.2f)" % (label, size, ratios(o, r)[1]))
            else:
                row += " %s | |" % fmt_time(o[1])
        lines.append(row)
    return lines, close


def rivals_close(results):
    close = []
    for title, rows in SECTIONS:
        for what, ours, ref, _ in rows:
            if ref in RIVALS:
                o, r = results[ours[0]][ours[1]], results[ref[0]][ref[1]]
                if ratios(o, r)[1] >= CLOSE:
                    close.append("%s (%.2f)" % (what, ratios(o, r)[1]))
    return close


def all_ratios(results):
    """Every ratio the document gives: {row: [wall ratio, processor-time ratio]}."""
    out = {}
    for _, rows in SECTIONS:
        for what, ours, ref, _ in rows:
            if isinstance(ref, tuple) and ref not in SCALE:
                o, r = results[ours[0]][ours[1]], results[ref[0]][ref[1]]
                out["%s %s / %s" % (ours[0], ours[1], ref[1])] = list(ratios(o, r))
    res = results["bench_sdk_image"]
    for key, _, counterpart, same in SDK_OPS:
        if counterpart and same:
            for size in SDK_SIZES:
                o, r = res["%s/sdk/%s" % (key, size)], res["%s/opencv/%s" % (key, size)]
                out["sdk %s %s" % (key, size)] = list(ratios(o, r))
    return out


def compare_ratios(now):
    """Keeps this run's ratios and prints each beside the run before's (ratios.json, then
    ratios.prev.json)."""
    path = os.path.join(RAW, "ratios.json")
    before = None
    if os.path.exists(path):
        with open(path) as f:
            before = json.load(f)
        os.replace(path, os.path.join(RAW, "ratios.prev.json"))
    with open(path, "w") as f:
        json.dump(now, f, indent=1)
    if not before:
        return
    print("perf-doc: ratios, run before -> this run (wall; processor time), change beyond 10%% marked:",
          file=sys.stderr)
    for key, (wall, cpu) in now.items():
        if key not in before:
            continue
        w0, c0 = before[key]
        moved = abs(wall / w0 - 1) > 0.1, abs(cpu / c0 - 1) > 0.1
        print("  %-70s %.2f -> %.2f%s; %.2f -> %.2f%s" % (key, w0, wall, " *" if moved[0] else "", c0, cpu,
                                                         " *" if moved[1] else ""), file=sys.stderr)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def compiler():
    try:
        cache = open(os.path.join(TREE, "CMakeCache.txt")).read()
        cxx = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M).group(1)
        return subprocess.run([cxx, "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, AttributeError, IndexError):
        return "unknown"


def document(args, results, context, rtsp, rest, bench_load):
    sdk_lines, sdk_close = sdk_table(results)
    close = rivals_close(results) + sdk_close
    cmd = "scripts/perf-doc.py"
    if args.cpus != "6,7" or args.repetitions != 9:
        cmd += " --cpus %s --repetitions %d" % (args.cpus, args.repetitions)
    doc = [
        "# Performance",
        "",
        "Written by `%s`, which builds the benchmark tree `build-bench/` (RelWithDebInfo, -O2: the "
        "build that ships, as `scripts/run.sh` and the armhf cross build make it; no sanitizers; the "
        "Google Benchmark programs under `bench/`, whose own code, the plain C references among it, is "
        "compiled at -O3: the references get the compiler's best, ours is measured as it ships), runs each program pinned to the processors "
        "`%s` (`taskset`) in %d rounds, each program once a round with its benchmarks in a random order "
        "(`--benchmark_enable_random_interleaving=true`), so that a benchmark and its reference run "
        "seconds apart in every round, and the rounds spread over the whole measurement. The SDK "
        "program, whose samples are short (`--benchmark_min_time=0.05`), runs each of its benchmarks "
        "three times a round, interleaved. A time is the "
        "fastest sample's (wall-clock and processor time each at its minimum: on a machine that runs "
        "other work too a sample only gets slower, so the fastest is the steadiest), and a ratio is "
        "that of the fastest times. "
        "Processor: %s, %d cores seen by the programs; compiler: %s. The machine, which others "
        "share, while the benchmarks ran (the benchmarks included): %s. The raw results stay "
        "in `build-bench/perf/`."
        % (cmd, args.cpus, args.repetitions, cpu_model(), context.get("num_cpus", 0),
           compiler(), fmt_load(*bench_load)),
        "",
        "Times are processor time, with the wall-clock time in brackets: on a machine that others "
        "share, a thread's processor time moves far less than the clock on the wall. A ratio is our "
        "processor time over the reference's (below 1: ours is faster), the wall-clock times' ratio in "
        "brackets. Every measured function is the library's own object as the build that ships makes "
        "it, called through its interface. Each reference with a ratio does the same work on the same "
        "input as ours, as its line says, and after timing its result is compared with ours inside the "
        "benchmark (within a tolerance only where the rounding differs, stated in its line): a "
        "benchmark whose result differs reports an error, and then this script and "
        "`scripts/bench_check.sh` (in the test command) exit with a failure. A reference marked "
        "\"for scale\" does other or less work and gets no ratio. Run the script again to reproduce "
        "the figures (it prints each ratio beside the run before's).",
        "",
    ]
    doc += general_tables(results)
    doc += [
        "## Infrared module SDK: pixel formats and image processing",
        "",
        "Each operation of `doduravadu` (pixel formats) and `ruzuzaradavu` (image processing) "
        "(`bench_sdk_image`) beside the OpenCV call that computes the same, OpenCV on one thread "
        "(`cv::setNumThreads(1)`), on a smooth 14-bit scene with noise and warm patches (random bytes "
        "for the YUV and RGB inputs). After timing, OpenCV's result is checked against ours: the "
        "same bytes, or within one or a few levels where OpenCV rounds differently, as the counterpart "
        "column says. Where OpenCV has no call for the same work, its nearest call is given for scale, "
        "without a ratio.",
        "",
    ]
    doc += sdk_lines
    doc += [
        "",
        "How: the SDK's libraries (and `dudizodiv`) build with `-ftree-vectorize "
        "-fvect-cost-model=dynamic`, so their row loops vectorise at -O2 as well, and the loops the "
        "vectoriser leaves alone at -O2 are written with the compiler's vector types (`yuv422_add_y` "
        "brightens four pixel pairs as 16-bit words at a time); each hot loop is "
        "written once and built twice, plainly and for AVX2, picked at run time "
        "(`zuvivedo/src/sdk_simd.h`). The plain loops are what the device's 32-bit ARM processor and "
        "an x86 without AVX2 run; `VR_SDK_NO_SIMD=1` selects them on this host. YUV to RGB works in "
        "integers and gives the results of the double formula for all 256³ triples (the few U/V "
        "pairs where the integer steps round otherwise are told apart and redone with the formula). "
        "The AVX2 code keeps 16 pixels as 16-bit words so that every shuffle and pack stays within a "
        "lane. The two detections count in chunks of 32768 pixels with 16-bit counters. `flip` copies "
        "each row 256 bytes at a time, all eight loads before the eight stores. Quarter turns of RGB "
        "pixels widen each pixel to 32 bits and transpose 8x8 blocks. The noise reduction's AVX2 "
        "path sums 16 pixels' weights in 16-bit lanes and divides in single precision, exact for "
        "these operands; the rectangle temperature's trimmed means divide by 7 the same way. The "
        "enhancement runs its three stages a band of 16 rows at a time, and the AGC keeps its three "
        "16384-entry tables per thread instead of allocating them every frame. `gaussian_filter` "
        "with a kernel other than the fixed 3x3 one keeps its single-precision sums, every product "
        "added in the kernel's order, bit for bit: a Gaussian's weights depend on the distance "
        "alone (six distinct ones in 5x5), so a strip of 256 columns of each input row is "
        "multiplied by each distinct weight once, and each output pixel's 25 terms are then only "
        "added, eight pixels a vector, 32 at a time; the columns nearer the sides than half the "
        "kernel go eight rows at a time, from the side columns turned on their side.",
        "",
        "The temperature library keeps the ambient temperature's fourth power per thread (a frame is "
        "corrected at one ambient temperature), and takes the measured temperature's fourth power as "
        "`(t²)²`, exact but for one rounding, wherever that rounding's error, computed exactly, "
        "leaves no other double as close to the true value as `pow`'s documented error allows: "
        "there it is `pow`'s result; nearer a midpoint (about one value in five) it calls `pow` "
        "(`pow(t, 4)` and `(t²)²` differ in the last bit for about one float in a thousand). The "
        "reticle recolouring walks the picture eight pixels a step with vector types, a loop of its "
        "own for each of its two modes (with or without the alpha), and stops looking for a visible "
        "mark at its first block that has one. The blend stage ORs the interface into the frame 64 "
        "bytes at a time in four vector registers, skipping the blocks where the interface is "
        "transparent. The pull thread's "
        "zoom is the RGA stand-in's row-at-a-time enlargement; its AVX2 column filter reads the "
        "eight pixels it blends with two loads and a permutation. The plain loops, which the "
        "device's ARM build runs, are checked byte for byte against libyuv's `RGBScale` as well.",
        "",
        "Where ours took %.1f times the time of a reference that does the same work, or more, in "
        "this run (processor time): %s. The operations that come close from run to run, and why: "
        "the reticle recolouring and its plain C both read and write every pixel once, as fast as "
        "memory takes them; the blend stage does the plain loop's work through the blitter and the "
        "RGA stand-in's channel, which converts a frame as it is sent (a conversion that makes the "
        "picture no larger is done there and then, in the sender's thread, not after a copy for the "
        "channel's worker) and hands every frame's NV12 picture over as a media buffer (from its "
        "buffer cache, through the channel's queue) where the plain code rewrites one picture; the "
        "analogue output's channel does libyuv's work through the same channel; `gaussian_filter` n = 5 adds 24 times per pixel to keep its sums' bits, where "
        "`sepFilter2D` multiplies and adds ten times; `flip` and OpenCV both copy rows as fast "
        "as the caches take them, so the two stay within the noise of each other; `yuv444_to_rgb` "
        "gives the double formula's exact results, which cost the integer offsets and their checks, "
        "where OpenCV rounds a 14-bit fixed-point formula; the NUC path calls the library's two "
        "functions for every pixel, where its plain C is the same formula inlined into its loop."
        % (CLOSE, "; ".join(close) if close else "nowhere"),
        "",
    ]
    doc += [
        "## vr_app at rest",
        "",
        "`vr_app` of the benchmark tree on the main screen, with the simulated core and inertial sensor "
        "and no stream client, pinned to the same processors: its processor time from "
        "`/proc/<pid>/stat` over 20 s, after 10 s of settling once its first screen picture is written, "
        "the same way every run; beside it the machine's other work over the same 20 s (from "
        "`/proc/stat`, less vr_app's own) and the load average at their end. The goal is 0.25 cores.",
        "",
        "| network services | cores | the machine meanwhile |",
        "|---|---|---|",
        "| off | %.2f | %s |" % (rest[0][0], fmt_load(rest[0][1], rest[0][2])),
        "| on (`VR_NET_SERVICES=1`, in a network namespace of its own) | %.2f | %s |"
        % (rest[1][0], fmt_load(rest[1][1], rest[1][2])),
        "",
        "Most of it is the video pipeline's work per picture (the pull thread's scaling and the colour "
        "conversion for the encoder, done by libyuv in the RGA stand-in); the host's stream encoder "
        "codes nothing while no client plays. The host layers keep their own per-picture work small: "
        "the simulated video input keeps its picture in colour from frame to frame (the still scene "
        "goes through the palette once per palette, and each picture only the walker's box is put "
        "back and drawn again) and reads the core's settings file in place; the video output hands "
        "the camera's 4:2:2 frames to the screen as they are; the host screen turns the video frame "
        "into colour only when it composes `sim/screen.png` (at most once a second) or a snapshot, "
        "works out each screen row of the video once per source row, skips or copies the interface "
        "picture four pixels at a time where it is wholly transparent or opaque, and writes the PNG as "
        "8-bit RGB without filters at zlib level 3; the interface's object list is made in memory "
        "twenty times a second and written to `sim/ui-tree.txt` only when it changed.",
        "",
    ]
    if rtsp is not None:
        doc += [
            "## RTSP servers",
            "",
            "`bench/rtsp/rtsp_bench.py --bin build-bench/bin`, pinned to the same processors: the live "
            "stream of the video pipeline with the simulated core (`rtsp_live_server`), "
            "`rtsp_file_server` serving a 1024x768 25 fps clip with an IDR picture every second, and "
            "the GStreamer RTSP server serving the same clip as the reference, each under 1 and 8 "
            "clients over TCP. First picture: connect to the first complete IDR access unit, "
            "measured by the script's own RTP client; the live stream asks its encoder for an IDR "
            "picture when a client starts to play (goal: 0.2 s), the file server waits for the clip's "
            "next one. The ffprobe column includes ffprobe's own probing. The live stream's processor "
            "time includes its video pipeline and encoder.",
            "",
            rtsp,
            "",
        ]
    return "\n".join(doc)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cpus", default="6,7", help="taskset list of the processors to run on")
    ap.add_argument("--repetitions", type=int, default=9)
    ap.add_argument("--skip-rtsp", action="store_true", help="leave out the RTSP servers' comparison")
    ap.add_argument("--out", default=os.path.join(TOP, "docs", "performance.md"))
    ap.add_argument("--from-raw", action="store_true",
                    help="measure nothing: write the document from the last run's results in build-bench/perf/ "
                    "(run with the same --cpus and --repetitions)")
    args = ap.parse_args()
    if args.from_raw:
        with open(os.path.join(RAW, "rest.json")) as f:
            rest = tuple(tuple(r) for r in json.load(f))
    else:
        build(args.skip_rtsp)
        os.makedirs(RAW, exist_ok=True)
        with MachineLoad() as load:
            measure(args.cpus, args.repetitions)
        with open(os.path.join(RAW, "bench-load.json"), "w") as f:
            json.dump([load.busy, load.loadavg], f)
        rest = (at_rest(args.cpus, False), at_rest(args.cpus, True))
        with open(os.path.join(RAW, "rest.json"), "w") as f:
            json.dump(rest, f)
    results, context = load_results()
    if not args.from_raw:
        compare_ratios(all_ratios(results))
    rtsp = None if args.skip_rtsp else rtsp_table(args.cpus, not args.from_raw)
    with open(os.path.join(RAW, "bench-load.json")) as f:
        bench_load = json.load(f)
    text = document(args, results, context, rtsp, rest, bench_load)
    # The pipeline's own section comes from scripts/pipeline-bench.py: kept as it stands.
    try:
        with open(args.out) as f:
            old = f.read()
        if PIPELINE_SECTION in old:
            text = text.rstrip("\n") + "\n\n" + old[old.index(PIPELINE_SECTION):]
    except OSError:
        pass
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, args.out)
    print("perf-doc: wrote " + os.path.relpath(args.out, TOP), file=sys.stderr)


if __name__ == "__main__":
    main()
