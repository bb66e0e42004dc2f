"""Request heads: Host, the number of header lines, the version, an empty
Origin."""

from ..registry import kind
from ..target import exchange


@kind("""
  host      no Host, two Host lines in both orders, invalid values;""")
def host(t):
    print("Host (a page request behind each in the same write):")
    page = t.page
    own = f"Host: {t.authority}\r\n"
    cases = [
        ("no Host", f"GET {page} HTTP/1.1\r\n\r\n"),
        ("two Host lines, own first", f"GET {page} HTTP/1.1\r\n{own}Host: evil.example\r\n\r\n"),
        ("two Host lines, own second", f"GET {page} HTTP/1.1\r\nHost: evil.example\r\n{own}\r\n"),
        ("Host 'a b'", f"GET {page} HTTP/1.1\r\nHost: a b\r\n\r\n"),
        ("Host '[::1'", f"GET {page} HTTP/1.1\r\nHost: [::1\r\n\r\n"),
        ("Host 'u@127.0.0.1'", f"GET {page} HTTP/1.1\r\nHost: u@127.0.0.1\r\n\r\n"),
        ("Host '127.0.0.1:x'", f"GET {page} HTTP/1.1\r\nHost: 127.0.0.1:x\r\n\r\n"),
        ("HTTP/1.0 without Host", f"GET {page} HTTP/1.0\r\n\r\n"),
    ]
    for what, request in cases:
        got, first, closed, took = exchange(t, request + t.page_request(), limit=5.0)
        print(f"  {what:28} answers {','.join(got) or '-':10} closed={closed}")


@kind("""
  lines     heads with 99, 100 and 101 header lines;""")
def lines(t):
    print("header lines:")
    for n in (99, 100, 101):
        fields = f"Host: {t.authority}\r\n" + "".join(f"X-L{i}: 1\r\n" for i in range(n - 1))
        got, first, closed, took = exchange(t, f"GET {t.page} HTTP/1.1\r\n{fields}\r\n", limit=5.0)
        print(f"  {n} header lines: {','.join(got) or '-'}")


@kind("""
  version   request lines of HTTP/1.0, 1.1, 1.2, 1.9 and 2.0;""")
def version(t):
    print("request line versions (a page request behind each in the same write):")
    for v in ("1.0", "1.1", "1.2", "1.9", "2.0"):
        got, first, closed, took = exchange(t, f"GET {t.page} HTTP/{v}\r\nHost: {t.authority}\r\n\r\n" +
                                            t.page_request(), limit=5.0)
        print(f"  HTTP/{v}: answers {','.join(got) or '-':10} closed={closed}")


@kind("""
  origin    a POST with an Origin of no value;""")
def origin(t):
    print("a POST whose Origin has no value:")
    for value in ("", " "):
        head = (f"POST {t.post} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}Origin:{value}\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1")
        got, first, closed, took = exchange(t, head, limit=5.0)
        print(f"  'Origin:{value}': {','.join(got) or '-'}")
