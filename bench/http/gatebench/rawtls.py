"""TLS whose records a client writes itself."""

import ssl
import time

from .target import statuses


CLIENT = None


def client_context():
    """One client context for every connection made here, verifying nothing:
    making one loads the system's certificates, a cost on the client."""
    global CLIENT
    if CLIENT is None:
        CLIENT = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        CLIENT.check_hostname = False
        CLIENT.verify_mode = ssl.CERT_NONE
    return CLIENT


class RawTls:
    """TLS over a plain socket through memory buffers: the caller writes the
    records' bytes to the socket itself, so it may also write bytes that no
    TLS layer would."""

    def __init__(self, sock, timeout=5.0):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = client_context().wrap_bio(self.incoming, self.outgoing)
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.sock.sendall(self.outgoing.read())
                self.feed(deadline)
        self.sock.sendall(self.outgoing.read())

    def feed(self, deadline):
        """One read of the socket into the TLS layer."""
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.incoming.write(data)

    def seal(self, plain):
        """The records' bytes that carry `plain`, one record per call."""
        self.tls.write(plain)
        return self.outgoing.read()

    def take(self):
        """The plain bytes that the records read so far carry."""
        data = b""
        while True:
            try:
                chunk = self.tls.read(65536)
            except ssl.SSLWantReadError:
                return data
            except ssl.SSLZeroReturnError:
                chunk = b""
            if not chunk:
                if data:
                    return data
                raise ConnectionError("closed")
            data += chunk

    def answer(self, timeout):
        """Reads until an answer's head has come."""
        deadline = time.monotonic() + timeout
        data = self.take()
        while not statuses(data):
            self.feed(deadline)
            data += self.take()
        return data
