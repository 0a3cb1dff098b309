"""A worker of the shared job that records what it is told and what it answers.

It speaks the protocol one request per conversation, counts each unit with a
sieve, and writes one line per event to its record file:
  WORK <hub> <unit> <first> <last> <ticket>
  RESULT <hub> <unit> <count> <ticket> OK|REJECTED|LOST
(LOST: no answer came; the same RESULT goes to the next hub). A hub it cannot
reach, or that stays silent past the request timeout, is tried again once,
then it moves to the next hub, round and round, until it is stopped: the test
decides when the job is over, since a hub that stops on a lost database also
says DONE."""
import argparse
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "integration"))
from example_job import primes_between  # noqa: E402
from harness import frame, recv_exactly, MAGIC  # noqa: E402

ATTEMPTS_PER_HUB = 2


def ask(hub, request, timeout):
    """The hub's answer to one request on a conversation of its own, or None."""
    host, port = hub.rsplit(":", 1)
    try:
        with socket.create_connection((host, int(port)), timeout=timeout) as conversation:
            conversation.settimeout(timeout)
            conversation.sendall(frame(request))
            header = recv_exactly(conversation, 8)
            if header is None or header[:4] != MAGIC:
                return None
            payload = recv_exactly(conversation, struct.unpack("<I", header[4:])[0])
            return payload.decode() if payload is not None else None
    except OSError:
        return None


class Worker:
    def __init__(self, hubs, name, record, timeout, pace):
        self.hubs, self.name, self.timeout, self.pace = hubs, name, timeout, pace
        self.record = open(record, "a", buffering=1)
        self.current = 0

    def note(self, *fields):
        self.record.write(" ".join(str(field) for field in fields) + "\n")

    def hub(self):
        return self.hubs[self.current]

    def next_hub(self):
        self.current = (self.current + 1) % len(self.hubs)

    def request(self, text):
        """(hub, answer) of `text`, moving from hub to hub until one answers."""
        while True:
            for attempt in range(ATTEMPTS_PER_HUB):
                answer = ask(self.hub(), text, self.timeout)
                if answer is not None:
                    return self.hub(), answer
                if text.startswith("RESULT"):
                    self.note("RESULT", self.hub(), *text.split()[1:], "LOST")
                time.sleep(attempt + 1)
            self.next_hub()

    def answer(self, unit, count, ticket):
        hub, reply = self.request("RESULT %s %d %s" % (unit, count, ticket))
        self.note("RESULT", hub, unit, count, ticket, reply)

    def run(self):
        while True:
            hub, reply = self.request("GET " + self.name)
            fields = reply.split()
            if fields[0] == "WORK":
                unit, first, last, ticket = fields[1:]
                self.note("WORK", hub, unit, first, last, ticket)
                count = primes_between(int(first), int(last))
                time.sleep(self.pace)
                self.answer(unit, count, ticket)
            elif fields[0] == "WAIT":
                time.sleep(int(fields[1]))
            else:
                self.next_hub()
                time.sleep(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--hubs", required=True, help="host:port,... in the order to try them")
    parser.add_argument("--name", required=True)
    parser.add_argument("--record", required=True, help="the file the events go to")
    parser.add_argument("--timeout", type=float, default=15, help="seconds a request may take")
    parser.add_argument("--pace", type=float, default=0, help="seconds added to each unit's count")
    args = parser.parse_args()
    Worker(args.hubs.split(","), args.name, args.record, args.timeout, args.pace).run()


if __name__ == "__main__":
    main()
