"""The service under a small open-file limit, beside holders of the large
file."""

import ssl
import threading
import time

from ..neighbours import Hostile, page_ask
from ..registry import kind
from ..service import Refused, cleanup, own_folder, serving
from ..target import read_all, statuses


def timed_page(t, limit):
    """The page on a fresh connection, waited for `limit` s at most: what
    came of it, in words."""
    start = time.monotonic()
    try:
        s = t.connect(timeout=limit, source=t.source)
        s.sendall(page_ask(t))
        data, _, _ = read_all(s, limit - (time.monotonic() - start))
        s.close()
    except (OSError, ssl.SSLError):
        data = b""
    took = time.monotonic() - start
    status = (statuses(data)[:1] or [None])[0]
    if status:
        return f"{status} in {took:.2f} s"
    return f"timed out after {took:.0f} s" if took >= limit - 0.5 else f"ended unanswered after {took:.1f} s"


def under_limit(t, folder, most, pages, every, limit):
    """The case of lowlimit under the open-file limit `most`, the service in
    `folder`; Refused when the service refuses that limit."""
    with serving(t, folder, most) as (service, held):
        said, logged = service.said()
        file_limit = held.file_limit()
        alone = timed_page(held, limit)
        before = held.files() or 0
        peak = [before]
        sampling = threading.Event()

        def sample():
            while not sampling.wait(0.1):
                peak[0] = max(peak[0], held.files() or 0)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        h = Hostile(held)
        h.spawn("filecrowd", 8, 62)
        time.sleep(3.0)
        answers = [None] * pages

        def ask(i):
            time.sleep(i * every)
            answers[i] = timed_page(held, limit)

        askers = [threading.Thread(target=ask, args=(i,), daemon=True) for i in range(pages)]
        for th in askers:
            th.start()
        for th in askers:
            th.join(timeout=pages * every + limit + 30)
        h.stop()
        sampling.set()
        sampler.join()
    print(f"lowlimit {most}:{most}: said {said}; log: {logged}")
    asked = ", ".join(a or "not asked" for a in answers)
    print(f"  the page alone {alone}; beside 8 x 62 holders of {held.big}: the page {asked}; descriptors "
          f"{before} -> peak {peak[0]} (limit {file_limit})" + (f"; {service.gate}" if service.gate else ""))
    for line in h.lines:
        print(f"  {line}")


@kind("""
  lowlimit  the service under `prlimit --nofile=256:256`, then 512:512:
            the connections it says it takes (its standard error and the
            log's "Open files:" line); the page alone, then beside 8 x 62
            clients each holding big.bin unread (filecrowd), 3 times 5 s
            apart, each waited for 30 s at most; the most descriptors the
            service held meanwhile; a limit the service refuses (too few
            for the cores of the machine) is said with the service's line;""")
def lowlimit(t, limits=(256, 512), pages=3, every=5.0, limit=30.0):
    """For each open-file limit: the service started under it (prlimit, soft
    and hard), what it says of its connections (standard error and log),
    and beside 8 x 62 clients each holding the large file (filecrowd) the
    page asked `pages` times, `every` s apart, each waited for `limit` s;
    the most descriptors the service held meanwhile (under_limit). A limit
    the service refuses is said, with its line, in place of the case."""
    base, _ = own_folder(t, "")
    try:
        for most in limits:
            try:
                under_limit(t, base / f"nofile-{most}", most, pages, every, limit)
            except Refused as refused:
                print(f"lowlimit {most}:{most}: {refused}", flush=True)
    finally:
        cleanup(t, base)
