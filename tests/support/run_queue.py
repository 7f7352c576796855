"""How much longer every wait is on this machine now than on an idle one (at least 1): the
processors' run queue per processor this process may run on. The one-minute load average alone
lags: an attack a test runs for a few seconds, or the cases beside it starting, fill the run queue
well before the average shows it. So a thread of this module reads the queue as it stands ten
times a second, and the figure is the larger of the average and the queue's mean over the last
ten seconds. The bounds it stretches hold on an idle machine; the faults they guard against
starve a client for tens of seconds."""
import collections
import os
import threading
import time

WINDOW_S = 10.0
_samples = collections.deque()
_lock = threading.Lock()


def _running():
    with open("/proc/loadavg") as f:
        return int(f.read().split()[3].split("/")[0]) - 1  # not this thread, which is reading


def _sample():
    while True:
        now = time.monotonic()
        try:
            running = _running()
        except (OSError, ValueError, IndexError):
            running = 0
        with _lock:
            _samples.append((now, running))
            while _samples and _samples[0][0] < now - WINDOW_S:
                _samples.popleft()
        time.sleep(0.1)


threading.Thread(target=_sample, name="run_queue", daemon=True).start()


def stretch():
    cores = len(os.sched_getaffinity(0))
    with _lock:
        recent = [r for _, r in _samples]
    mean = sum(recent) / len(recent) if recent else 0.0
    return max(1.0, os.getloadavg()[0] / cores, mean / cores)
