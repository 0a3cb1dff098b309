"""Clients that talk to the echo server of load_server.py."""
import errno
import socket
import threading
import time

from harness import FrameClient


# The server's listen backlog is 1 and it accepts nothing while every slot is
# busy, so under a burst the kernel answers further callers with SYN cookies
# and drops their handshakes while its accept queue is full; such a caller's
# first frame is never acknowledged, and the caller is reset or times out.
# It was never accepted and connects again, as a client of this server must.
NEVER_ACCEPTED = "never accepted"
# A connection the server's kernel took acknowledges data at once, even before
# the server accepts it, so unacknowledged data after this long means the
# handshake was dropped.
UNACKNOWLEDGED_MS = 1500


def never_accepted(error):
    return isinstance(error, ConnectionResetError) or getattr(error, "errno", None) == errno.ETIMEDOUT


def converse(port, name, exchanges, pause=0.0, timeout=120):
    """One conversation: `exchanges` echoed frames, then "bye". Returns None
    when every frame was answered and the server closed, NEVER_ACCEPTED, or
    what went wrong."""
    with FrameClient(port, timeout=timeout) as client:
        client.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT, UNACKNOWLEDGED_MS)
        for k in range(exchanges):
            message = "%s-%d" % (name, k)
            client.send_frame(message)
            try:
                reply = client.recv_frame()
            except OSError as error:
                if k == 0 and never_accepted(error):
                    return NEVER_ACCEPTED
                raise
            if reply != b"re:" + message.encode():
                return "%s: %r for %r" % (name, reply, message)
            if pause:
                time.sleep(pause)
        client.send_frame("bye")
        if client.recv_frame() != b"bye" or not client.wait_closed(timeout):
            return "%s: no orderly end" % name
    return None


class Burst:
    """`count` conversations at once, all released together. Afterwards
    `failures` lists what went wrong and `resets` counts callers that were
    reset before being accepted and connected again."""

    def __init__(self, port, count, exchanges, pause=0.0):
        self.failures = []
        self.resets = 0
        start = threading.Barrier(count)
        threads = [threading.Thread(target=self._client, args=(start, port, i, exchanges, pause))
                   for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    def _client(self, start, port, index, exchanges, pause):
        start.wait()
        failure = NEVER_ACCEPTED
        while failure == NEVER_ACCEPTED:
            try:
                failure = converse(port, "c%d" % index, exchanges, pause)
            except OSError as error:
                failure = "c%d: %r" % (index, error)
            if failure == NEVER_ACCEPTED:
                self.resets += 1
        if failure:
            self.failures.append(failure)


def wait_until(condition, timeout=10):
    """Polls `condition` until it holds or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


class OpenConversations:
    """`count` conversations opened one after another, each answered once and
    then held open, so that `count` pool threads are serving at the same time.
    `finish` completes them all; a context manager finishes them on exit."""

    def __init__(self, port, count, name="held"):
        self.clients = []
        for i in range(count):
            client = FrameClient(port, timeout=60)
            self.clients.append(client)
            self.exchange(client, "%s%d" % (name, i))

    @staticmethod
    def exchange(client, message):
        client.send_frame(message)
        reply = client.recv_frame()
        if reply != b"re:" + message.encode():
            raise AssertionError("%r for %r" % (reply, message))

    def finish(self):
        """One more exchange on each, then "bye"; every one must end in order."""
        for i, client in enumerate(self.clients):
            self.exchange(client, "last%d" % i)
            client.send_frame("bye")
            if client.recv_frame() != b"bye" or not client.wait_closed():
                raise AssertionError("conversation %d did not end in order" % i)
        self.close()

    def close(self):
        for client in self.clients:
            client.close()
        self.clients = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
