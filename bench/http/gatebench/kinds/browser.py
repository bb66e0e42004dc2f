"""A browser's six connections at once in a small gate."""

import os
import ssl
import threading
import time

from ..neighbours import POST_BODY, page_ask, post_head
from ..registry import kind
from ..service import TOO_FEW_FILES, cleanup, least_limit, own_folder, serving
from ..target import read_all, statuses


def browser_round(t, n=6):
    """One browser from --from: `n` connections opened at once and asked at
    the same moment, the page on all but the last and the small POST (its
    body 50 ms after its head) on the last, each read until the server
    closes it or --page-wait passes. Per connection: what it asked, how it
    ended (a status, "reset", "closed" unanswered, or "timed out") and when,
    in seconds from the asking."""
    asks = [("page", page_ask(t))] * (n - 1) + [("POST", post_head(t))]
    socks = []
    for _ in range(n):
        try:
            socks.append(t.connect(timeout=t.page_wait, source=t.source))
        except (OSError, ssl.SSLError):
            socks.append(None)
    results = [None] * n
    failed = [None] * n
    # Every request in one sweep, before anything is read: the server sees
    # them as one page's at once, not one by one as answers come.
    start = time.monotonic()
    for i, (s, (_, request)) in enumerate(zip(socks, asks)):
        try:
            if s is None:
                raise ConnectionResetError("not connected")
            s.sendall(request)
        except ConnectionResetError:
            failed[i] = "reset"
        except (OSError, ssl.SSLError):
            failed[i] = "closed"

    def ask(i):
        what = asks[i][0]
        s, ends = socks[i], [failed[i]] if failed[i] else []
        data = b""
        try:
            if not ends:
                if what == "POST":
                    time.sleep(0.05)
                    s.sendall(POST_BODY)
                data, _, _ = read_all(s, t.page_wait, idle=0.5, ends=ends)
        except ConnectionResetError:
            ends.append("reset")
        except (OSError, ssl.SSLError):
            ends.append("closed")
        status = (statuses(data)[:1] or [None])[0]
        results[i] = (what, status or (ends[0] if ends else "timed out"), time.monotonic() - start)
        if s is not None:
            s.close()

    askers = [threading.Thread(target=ask, args=(i,), daemon=True) for i in range(n)]
    for th in askers:
        th.start()
    for th in askers:
        th.join(timeout=t.page_wait + 10)
    return [r or (asks[i][0], "timed out", time.monotonic() - start) for i, r in enumerate(results)]


@kind("""
  browser   the service under `prlimit --nofile=N:N` for N the least it
            starts with (found as it refuses 64:64), 37 and 293 more, with
            no other client: what it says of its connections and of one
            address's share; then 5 times, a second apart, one
            browser from --from that opens 6 connections at once and asks on
            each at the same moment, the page on five and the small POST on
            the sixth: how many were answered 200, reset or closed
            unanswered, how each ended and when the client saw it, and the
            slowest answer.""")
def browser(t, beyond=(0, 37, 293), rounds=5, n=6):
    """For each hard open-file limit `beyond` more than the least the service
    starts with (least_limit): the service started under it (prlimit, soft
    and hard) with no other client, what it says of its connections, then
    `rounds` browsers from one address (browser_round), a second apart: how
    many of the `n` were answered 200, reset or closed unanswered, and the
    slowest answer. The gate follows what the limit leaves beyond the least,
    so that 37 and 293 more give the same gates on any machine: those of
    256 and 512 where the least is 219 (8 cores)."""
    base, _ = own_folder(t, "")
    try:
        least, refusal = least_limit(t, base / "browser-least")
        print(f"browser: the least hard open-file limit the service starts with: {least} "
              f"(under {TOO_FEW_FILES}:{TOO_FEW_FILES}: {refusal})", flush=True)
        for most in (least + more for more in beyond):
            with serving(t, base / f"browser-{most}", most) as (service, held):
                said, logged = service.said()
                print(f"browser {most}:{most}: said {said}; log: {logged} (load {os.getloadavg()[0]:.1f})",
                      flush=True)
                for r in range(rounds):
                    results = browser_round(held, n)
                    ended = [how for _, how, _ in results]
                    answered = [took for _, how, took in results if how.isdigit()]
                    other = [how for how in ended if how.isdigit() and how != "200"]
                    slowest = f"the slowest answer {max(answered):.3f} s" if answered else "none answered"
                    shown = ", ".join(f"{what} {how} {took:.3f} s" for what, how, took in results)
                    print(f"  round {r + 1}: {ended.count('200')} of {n} answered 200"
                          + (f" ({', '.join(other)} to others)" if other else "")
                          + f", {ended.count('reset')} reset, {ended.count('closed')} closed unanswered"
                          + (f", {ended.count('timed out')} timed out" if "timed out" in ended else "")
                          + f"; {slowest} ({shown})", flush=True)
                    time.sleep(1.0)
            if service.gate:
                print(f"  {service.gate}")
    finally:
        cleanup(t, base)
