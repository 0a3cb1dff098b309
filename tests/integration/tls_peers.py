"""Certificates and TLS peers for the TLS tests: scripts/make-certs.sh makes
the certificates, Python's ssl module plays the peers a script does not."""
import os
import socket
import ssl
import subprocess
import tempfile

MAKE_CERTS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "make-certs.sh")


class Certificates:
    """DIR/{ca,server,alice,bob,expired}.* from one authority (expired's
    validity ended yesterday), DIR/other/{ca,server,mallory}.* from another."""

    def __init__(self):
        self._directory = tempfile.TemporaryDirectory()
        self.dir = self._directory.name
        self.other = os.path.join(self.dir, "other")
        for directory, names, days in ((self.dir, ["alice", "bob"], None), (self.dir, ["expired"], "-1"),
                                       (self.other, ["mallory"], None)):
            env = dict(os.environ, **({"DAYS": days} if days else {}))
            subprocess.run(["bash", MAKE_CERTS, directory] + names, env=env, check=True,
                           stdout=subprocess.DEVNULL)

    def cleanup(self):
        self._directory.cleanup()

    def path(self, name, directory=None):
        return os.path.join(directory or self.dir, name)


def tls_client(port, certificates, name=None, directory=None, timeout=10):
    """A TLS connection to the server on `port` presenting `name`'s
    certificate (none when None); with TLS 1.3 the handshake completes on our
    side before the server has judged the certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(certificates.path("ca.crt"))
    if name:
        context.load_cert_chain(certificates.path(name + ".crt", directory),
                                certificates.path(name + ".key", directory))
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return context.wrap_socket(raw, server_hostname="localhost")


def ask_or_refusal(connection, request, count=8):
    """Sends `request`; what comes back: bytes, b"" at the end, or the error."""
    try:
        connection.sendall(request)
        return connection.recv(count)
    except (ssl.SSLError, ConnectionError) as error:
        return type(error).__name__ + ":" + str(error)
