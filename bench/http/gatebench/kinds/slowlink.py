"""The service alone on a slow link."""

import re
import subprocess
import sys
import threading
import time

from .. import PROGRAM
from ..registry import kind
from ..service import BIG_FILE, Service, cleanup, own_folder


def slow_fetch(t, path, kbit, seconds):
    """`path` fetched by curl alone over the loopback limited to `kbit`
    kbit/s (tbf): how it ended, after how long and how many bytes, and
    what the server's send queue and socket memory were meanwhile."""
    subprocess.run(["tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate", f"{kbit}kbit", "burst", "16kb",
                    "latency", "400ms"], check=True)
    queues, memory = [], []
    sampling = threading.Event()

    def sample():
        while not sampling.wait(1.0):
            out = subprocess.run(["ss", "-Htnm", "state", "established", f"( sport = :{t.port} )"],
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                fields = line.split()  # Recv-Q Send-Q local peer, then skmem:(...) on a line of its own
                if len(fields) >= 4 and fields[1].isdigit():
                    queues.append(int(fields[1]))
                m = re.search(r"skmem:\(.*?,w(\d+),", line)
                if m:
                    memory.append(int(m.group(1)))

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "--max-time", str(seconds), "-w",
                        "%{http_code} %{size_download} %{time_total} %{exitcode}", t.url + path],
                       capture_output=True, text=True)
    sampling.set()
    sampler.join()
    subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"])
    code, size, took, exit_code = r.stdout.split()
    size, took, exit_code = int(size), float(took), int(exit_code)
    if exit_code == 0:
        how = "whole"
    elif exit_code == 28:
        how = f"still coming at curl's limit of {seconds} s (not cut)"
    else:
        how = "cut: " + (r.stderr.strip().splitlines() or [f"curl exit {exit_code}"])[-1]
    socket_note = (f"; the server's send queue {min(queues) / 1000:,.0f}-{max(queues) / 1000:,.0f} KB, its socket's "
                   f"memory {min(memory) / 1000:,.0f}-{max(memory) / 1000:,.0f} KB" if queues else "")
    return f"{how}, after {took:.1f} s with {size:,} bytes (status {code}){socket_note}"


@kind("""
  slowlink  in a network namespace of its own (unshare -n, as root), its
            loopback's MTU 1500 and its rate limited by `tc qdisc replace
            dev lo root tbf rate R burst 16kb latency 400ms`: curl alone
            asking big.bin at 48 kbit/s, then --script at 96 kbit/s,
            --rounds times each and --slow-seconds at most: whole, or cut
            after how long and how many bytes, with the server's send queue
            and its socket's memory meanwhile (ss -tm);""")
def slowlink(t):
    """The service alone on a slow link: in a network namespace of its own
    (unshare -n: this program again inside it, --netns), its loopback's MTU
    1500; a 2 MiB file over 48 kbit/s and --script over 96 kbit/s, fetched
    by curl, --rounds times each."""
    base, folder = own_folder(t, "slowlink")
    try:
        command = ["unshare", "-n", sys.executable, str(PROGRAM), "--netns", "--url", t.url,
                   "--post", t.post, "--page", t.page, "--script", t.script, "--build", t.build,
                   "--folder", str(folder), "--agent-port", str(t.agent_port), "--rounds", str(t.rounds),
                   "--slow-seconds", str(t.slow_seconds)]
        subprocess.run(command, check=False)
    finally:
        cleanup(t, base)


def slowlink_inside(t):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "mtu", "1500"], check=True)
    service = Service(t, t.folder)
    try:
        script = service.htm / t.script.rsplit("/", 1)[-1]
        cases = [(48, service.big, BIG_FILE), (96, t.script, script.stat().st_size if script.exists() else 0)]
        print(f"slowlink: curl alone asking, in a network namespace (loopback MTU 1500, tbf burst 16kb latency "
              f"400ms), at most {t.slow_seconds} s:")
        for kbit, path, size in cases:
            for _ in range(t.rounds):
                print(f"  {kbit} kbit/s, {path} ({size:,} B): {slow_fetch(t, path, kbit, t.slow_seconds)}",
                      flush=True)
                time.sleep(1.0)
    finally:
        service.stop()
