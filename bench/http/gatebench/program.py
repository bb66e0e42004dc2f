"""The command line of bench/http/gate: its --help, made of the words of each
kind (kinds/) in the order below, and the run of the kinds --only names, or
of a crowd or the page client in a process of its own."""

import argparse
import json
import os

from . import ROOT
from .cpu import gate_threads
from .crowds import Crowd
from .kinds import slowlink  # importing a kind imports them all, and so registers them
from .neighbours import page_client
from .registry import CROWDS, KINDS
from .target import SHARE, Target

INTRO = """Request-gate figures of a running web server (the service or Playback).

Writes raw requests over plain TCP or TLS and reports what the server makes
of them:"""

# Each heading with the kinds listed under it in --help.
SECTIONS = [
    (INTRO, ["chunks", "nobody", "memory", "many", "slow", "expect", "host", "lines", "idle", "version", "origin",
             "interim"]),
    ("""and, each while a page (--page) and a small POST (12 bytes, its body 50 ms
after its head; --post) are asked for every 0.5 s on fresh connections
(the slowest of each, from the request to the answer, and what was not
answered 200; apart, the time each connection took, TLS included):""",
     ["extensions", "emptylines", "stalled", "churn", "unread", "fullgate", "inparts", "onebyte", "halfrecords",
      "ffdhe", "hugehello", "longnames", "retriedhello", "loginflood", "lastanswer", "bigpipeline", "nonreaders",
      "filecrowd", "newcomer", "newcomermix", "lingering", "slowheads", "slowreaders", "slowpipelines", "roomwait",
      "hostile"]),
    ("The form of answers:", ["compress", "ranges"]),
    ("and, beside the page client:", ["brflood"]),
    ("And answers on their way (none of these seven is in the default --only):",
     ["lateanswer", "latereaders", "burst"]),
    ("""and four that start the service themselves (scripts/run on the build in
--build, in folders under --folder, on --url's port, which must be free, its
simulated agent on --agent-port), with a file of 2 MiB, big.bin, beside its
pages:""", ["slowlink", "lowshare", "lowlimit", "browser"]),
]

TAIL = """With --user NAME:PASSWORD the page and the small POST carry these
credentials (the other clients none). The page and the small POST come from
--from (default 127.0.0.2, another machine as the server sees it), every
other client from addresses of its kind (127.0.1.x to 127.0.19.x), so that
no address holds more than the server's share of its connections but the
one-byte clients' three. The page client and the crowds of
churn, unread and halfrecords run in processes of their own, so that the
client's figures are the server's, not the turns this program's threads
take. With --pid, each of the kinds beside the page client also gives
the server's CPU time while it ran: the whole process's and that of its
gate-loop threads (or, in a server whose threads have no names, of the
thread waiting in epoll_wait when the kind started), from /proc.
It is a benchmark: it reports figures and never fails on them.

Usage: bench/http/gate --url http://127.0.0.1:2381 --post /KZR/IsDeviceActive?device_key=1
                       --page /KZR/AdminHome.htm [--pid PID] [--log FILE] [--only chunks,slow,...]
The figures of answers on their way, on the service (a release build):
  scripts/run --build build/release --folder /tmp/kzr-bench --http-port 23917 --port 26917 &
  bench/http/gate --url http://127.0.0.1:23917 --post '/KZR/IsDeviceActive?device_key=1' --page /KZR/1.gif \
      --held /KZR/common.js --script /KZR/chart.umd.min.js --only lateanswer,latereaders --pid PID
  bench/http/gate --url http://127.0.0.1:23918 --post '/KZR/IsDeviceActive?device_key=1' \
      --page /KZR/AdminHome.htm --script /KZR/chart.umd.min.js --agent-port 26918 --only slowlink,lowlimit
  head -c 2097152 /dev/urandom > /tmp/kzr-bench/install/htm/big.bin
  bench/http/gate --url http://127.0.0.1:23917 --post '/KZR/IsDeviceActive?device_key=1' \
      --page /KZR/AdminHome.htm --big /KZR/big.bin --from 127.0.0.200 --only burst --pid PID
  bench/http/gate --url http://127.0.0.1:23918 --post '/KZR/IsDeviceActive?device_key=1' \
      --page /KZR/AdminHome.htm --from 127.0.0.200 --agent-port 26918 --only browser
"""


def help_text():
    """What --help says before the options."""
    parts = []
    for heading, names in SECTIONS:
        parts += [heading] + [KINDS[name].words for name in names]
    return "\n".join(parts + [TAIL])


def run_crowd(t, what):
    kind, *params = what.split(",")
    if kind == "pages":
        print(json.dumps(page_client(t, *map(int, params))))
        return
    c = Crowd()
    try:
        CROWDS[kind](t, c, *map(int, params))
    except Exception as e:  # a benchmark: report what broke, never stop on it
        c.lines.append(f"{kind}: stopped by {e!r}")
    c.report()


def main():
    p = argparse.ArgumentParser(description=help_text(), formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--url", required=True)
    p.add_argument("--post", required=True, help="an action that takes a POST, with its query")
    p.add_argument("--page", required=True)
    p.add_argument("--pid", type=int, default=0, help="the server's process, for its memory and CPU time")
    p.add_argument("--user", default="", help="NAME:PASSWORD for the page and the small POST")
    p.add_argument("--big", default="", help="a large file for interim and unread (default: the page)")
    p.add_argument("--script", default="",
                   help="a script under 64 KiB that brflood asks compressed (default: the page)")
    p.add_argument("--scripts", default="", help="the files compress asks (comma-separated; default: --script)")
    p.add_argument("--from", dest="source", default="127.0.0.2",
                   help="the address the page and the small POST come from ('' for the default)")
    p.add_argument("--pipeline", type=int, default=0,
                   help="requests each unread connection pipelines (default 10 over HTTP, 20000 over HTTPS)")
    p.add_argument("--log", default="", help="the server's log file, for what it grows by")
    p.add_argument("--only", default="chunks,nobody,expect,host,lines,version,origin,interim,idle,memory,many,"
                                      "slow,extensions,emptylines,stalled,churn,unread,halfrecords,ffdhe,"
                                      "hugehello,retriedhello,longnames,loginflood,lastanswer,bigpipeline,"
                                      "nonreaders,fullgate,inparts,onebyte,lingering,slowheads,slowreaders,"
                                      "slowpipelines,roomwait,filecrowd,hostile,compress,ranges,brflood")
    p.add_argument("--share", type=int, default=SHARE,
                   help=f"the server's share of connections per address (default {SHARE}): what onebyte holds")
    p.add_argument("--held", default="", help="a file of 16 to 64 KiB that lateanswer asks (default: the page)")
    p.add_argument("--build", default=str(ROOT / "build/release"),
                   help="the build folder that the kinds starting the service (lowshare, lowlimit, browser, "
                        "slowlink) run it from (default build/release)")
    p.add_argument("--folder", default="",
                   help="where the kinds starting the service make its folders (default: a new one under /tmp, "
                        "removed at the end)")
    p.add_argument("--agent-port", type=int, default=16161,
                   help="the simulated agent's UDP port of the kinds starting the service (default 16161)")
    p.add_argument("--rounds", type=int, default=2, help="slowlink's fetches of each case (default 2)")
    p.add_argument("--slow-seconds", type=int, default=60, help="slowlink's limit on each fetch (default 60 s)")
    p.add_argument("--crowd-size", type=int, default=2000,
                   help="newcomer's and newcomermix's clients that never read (default 2000)")
    p.add_argument("--crowd-addresses", type=int, default=32, help="the addresses they come from (default 32)")
    p.add_argument("--crowd-rcvbuf", type=int, default=0,
                   help="their receive buffer in bytes (default 0: the system's)")
    p.add_argument("--seconds", type=float, default=20.0,
                   help="how long newcomer, newcomermix and lowshare ask for the page (default 20 s)")
    p.add_argument("--page-wait", type=float, default=15.0,
                   help="how long the page client waits for a connection and an answer (default 15 s)")
    p.add_argument("--crowd", default="", help=argparse.SUPPRESS)
    p.add_argument("--netns", action="store_true", help=argparse.SUPPRESS)
    a = p.parse_args()
    t = Target(a.url, a.post, a.page, a.pid, a.user, a.big, a.source, a.pipeline, a.log, a.script)
    t.held = a.held or t.page
    t.build, t.folder, t.agent_port = os.path.abspath(a.build), a.folder, a.agent_port
    t.rounds, t.slow_seconds = a.rounds, a.slow_seconds
    t.crowd_size, t.crowd_addresses, t.crowd_rcvbuf = a.crowd_size, a.crowd_addresses, a.crowd_rcvbuf
    t.seconds, t.page_wait = a.seconds, a.page_wait
    if a.netns:
        slowlink.slowlink_inside(t)
        return
    t.share = a.share
    t.scripts = [path for path in a.scripts.split(",") if path] or [t.script]
    if a.crowd:
        run_crowd(t, a.crowd)
        return
    if a.pid:
        t.gate = gate_threads(a.pid)
    for name in a.only.split(","):
        KINDS[name].run(t)
