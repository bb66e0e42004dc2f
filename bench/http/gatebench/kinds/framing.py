"""How a request's body is framed: chunk lines, no framing, Expect."""

from ..registry import kind
from ..target import exchange, read_all, statuses


@kind("""
  chunks    each chunked body of a table (bad chunk lines and sound ones),
            with a page request behind it in the same write: the answers,
            and whether the connection closed;""")
def chunks(t):
    print("chunk lines (chunked POST, a page request behind it in the same write):")
    hidden = f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\n\r\n"
    cases = [
        ("size 0x3", "0x3\r\na=1\r\n0\r\n\r\n"),
        ("size +3", "+3\r\na=1\r\n0\r\n\r\n"),
        ("size ' 3'", " 3\r\na=1\r\n0\r\n\r\n"),
        ("size 3zz", "3zz\r\na=1\r\n0\r\n\r\n"),
        ("data without CRLF", "3\r\na=10\r\n\r\n"),
        ("data longer than size", "3\r\na=1X\r\n0\r\n\r\n"),
        ("lines ended by LF", "3\na=1\n0\n\n"),
        ("a request hidden in the body", "3\r\na=1X\r\n" + hidden),
        ("size -2", "-2\r\na=\r\n0\r\n\r\n"),
        ("sound, extension 3;note=1", "3;note=1\r\na=1\r\n0\r\n\r\n"),
        ("sound, empty trailer", "3\r\na=1\r\n0\r\n\r\n"),
        ("a trailer field", "3\r\na=1\r\n0\r\nX-Trailer: 1\r\n\r\n"),
        ("a trailer with Content-Length", "3\r\na=1\r\n0\r\nContent-Length: 3\r\n\r\n"),
        ("a trailer with Transfer-Encoding", "3\r\na=1\r\n0\r\nTransfer-Encoding: chunked\r\n\r\n"),
    ]
    for what, body in cases:
        got, first, closed, took = exchange(t, t.head("POST", "Transfer-Encoding: chunked\r\n") + body +
                                            t.page_request())
        print(f"  {what:32} answers {','.join(got) or '-':14} closed={closed!s:5} first answer "
              f"{'-' if first is None else f'{first:.2f} s'}")


@kind("""
  nobody    a POST with neither Content-Length nor Transfer-Encoding, with
            a page request behind it: how long until the answers;""")
def nobody(t):
    print("POST without Content-Length or Transfer-Encoding, a page request behind it:")
    got, first, closed, took = exchange(t, t.head("POST", "") + t.page_request(), limit=15.0)
    print(f"  answers {','.join(got) or '-'} closed={closed} first answer "
          f"{'-' if first is None else f'{first:.2f} s'}")


@kind("""
  expect    Expect: 100-continue in two letter cases: whether "100 Continue"
            comes;""")
def expect(t):
    print("Expect: 100-continue (Content-Length: 3, body sent only after 100 Continue or 2 s):")
    for value in ("100-continue", "100-Continue"):
        s = t.connect()
        s.sendall(t.head("POST", f"Content-Length: 3\r\nExpect: {value}\r\n").encode())
        data, first, closed = read_all(s, 2.0)
        told = b"100 Continue" in data
        s.sendall(b"a=1")
        rest, _, _ = read_all(s, 3.0)
        s.close()
        print(f"  Expect: {value:14} 100 Continue: {'yes' if told else 'no':3} "
              f"{'' if first is None else f'after {first:.3f} s'}; then {','.join(statuses(data + rest))}")
