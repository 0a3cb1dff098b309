"""Clients that talk to the echo server of load_server.py."""
import fcntl
import select
import socket
import struct
import termios
import threading
import time

from harness import FrameClient


# The server accepts nothing while every slot is busy, so under a burst larger
# than its listen queue (the system's somaxconn) the kernel drops the
# handshakes of further callers; such a caller's first frame is never
# acknowledged. A connection the server's kernel took acknowledges data at
# once, even before the server accepts it, so data still unacknowledged after
# UNACKNOWLEDGED_S means the handshake was dropped: the caller resets its end
# and connects again, as a client of this server must. The reset matters: a
# caller that just vanished would leave the server a connection that the
# kernel completes later and that nobody ever speaks on.
NEVER_ACCEPTED = "never accepted"
UNACKNOWLEDGED_S = 1.5


def reset(client):
    """Closes `client` with a reset instead of an orderly end."""
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.close()


def unacknowledged_bytes(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


def first_reply(client):
    """The reply to the first frame sent, or NEVER_ACCEPTED once the
    connection has been reset because its handshake was dropped."""
    readable, _, _ = select.select([client.sock], [], [], UNACKNOWLEDGED_S)
    if not readable and unacknowledged_bytes(client.sock):
        reset(client)
        return NEVER_ACCEPTED
    try:
        return client.recv_frame()
    except ConnectionResetError:  # the server's kernel no longer knew the handshake
        return NEVER_ACCEPTED


def converse(port, name, exchanges, pause=0.0, timeout=120):
    """One conversation: `exchanges` echoed frames, then "bye". Returns None
    when every frame was answered and the server closed, NEVER_ACCEPTED, or
    what went wrong."""
    with FrameClient(port, timeout=timeout) as client:
        for k in range(exchanges):
            message = "%s-%d" % (name, k)
            client.send_frame(message)
            reply = first_reply(client) if k == 0 else client.recv_frame()
            if reply == NEVER_ACCEPTED:
                return NEVER_ACCEPTED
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
    `failures` lists what went wrong and `resets` counts the attempts reset
    because their handshake was dropped, each followed by a new one."""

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

    def reset_after_accepted(self, stdout, conversations):
        """How many reset attempts the server had taken after all, its kernel
        completing the handshake just before the reset came: each is one more
        "connection request" than the `conversations` expected, and one more
        "recv error res=-1, errno=104"."""
        extra = stdout.count("connection request") - conversations
        if not 0 <= extra <= self.resets:
            raise AssertionError("%d connections for %d conversations and %d resets"
                                 % (conversations + extra, conversations, self.resets))
        return extra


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
