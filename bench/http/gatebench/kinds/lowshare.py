"""One address's share of a gate made small by the open-file limit."""

from ..neighbours import beside
from ..registry import kind
from ..service import Refused, cleanup, own_folder, serving


@kind("""
  lowshare  the service under `prlimit --nofile=256:256` beside 60 clients
            of one address (127.0.24.1) that ask for big.bin and read
            nothing, then under 512:512 beside 8 addresses x 62 such
            clients, each opened again at once when the server ends it or
            turns it away: what the service says of its connections and of
            one address's share, and the page and the small POST for
            --seconds; a limit the service refuses (too few for the
            cores of the machine) is said with the service's line;""")
def lowshare(t, cases=((256, 60, 1), (512, 496, 8))):
    """For each hard open-file limit: the service started under it (prlimit,
    soft and hard), what it says of its connections and of one address's
    share; then, beside that many clients from that many addresses
    (127.0.24.x) each asking for big.bin and reading nothing (opened again
    at once when the server ends it or turns it away), the page and the
    small POST every 0.5 s for --seconds. A limit the service refuses is
    said, with its line, in place of the case."""
    base, _ = own_folder(t, "")
    try:
        for most, n, addresses in cases:
            try:
                with serving(t, base / f"share-{most}", most) as (service, held):
                    said, _ = service.said()
                    print(f"lowshare {most}:{most}: said {said}")
                    beside(held, f"  {n} clients from {addresses} address{'es' if addresses > 1 else ''} "
                                 f"(127.0.24.x) each asking for {held.big} and reading nothing, each opened again at "
                                 "once when the server ends it or turns it away",
                           lambda h: h.spawn("nonreaders", n, addresses, 0, 24), seconds=t.seconds, warm=3.0)
            except Refused as refused:
                print(f"lowshare {most}:{most}: {refused}", flush=True)
                continue
            if service.gate:
                print(f"  {service.gate}")
    finally:
        cleanup(t, base)
