"""The example work server over TLS: workers proven by certificate get the
work, peers without one (or with one from another authority, or without a
name) get none, and the certificate's name is the worker's identity for
tickets and the quorum."""
import os
import shutil
import struct
import subprocess
import unittest

from example_job import ExampleJobTestCase, primes_below, primes_between, units_computed, work_reply
from harness import MAGIC, frame
from tls_peers import WithCertificates, tls_client


def tls_ask(port, certificates, name, request):
    """One request in a TLS conversation of its own, presenting `name`'s certificate."""
    with tls_client(port, certificates, name) as connection:
        connection.sendall(frame(request))
        data = b""
        while len(data) < 8 or len(data) < 8 + struct.unpack("<I", data[4:8])[0]:
            chunk = connection.recv(4096)
            if not chunk:
                raise AssertionError("the server closed after %r" % request)
            data += chunk
        assert data[:4] == MAGIC, data
        return data[8:].decode()


class ExampleOverTls(WithCertificates, ExampleJobTestCase):
    def start_tls_job(self, limit, unit, options=()):
        return self.start_job(limit, unit, ["--tls", self.certificates.dir] + list(options))

    def start_client(self, job, name, options=()):
        worker = job.start_client(name, options)
        self.addCleanup(worker.kill)
        return worker

    def worker_directory(self, name):
        """A directory holding this authority's ca.crt, so that the worker
        trusts the server, for a certificate the test puts in it."""
        directory = os.path.join(self.directory, name)
        os.mkdir(directory)
        shutil.copy(self.certificates.path("ca.crt"), directory)
        return directory

    def another_authoritys_worker(self):
        """mallory's certificate, which another authority signed."""
        directory = self.worker_directory("mallory")
        for suffix in (".crt", ".key"):
            shutil.copy(self.certificates.path("mallory" + suffix, self.certificates.other), directory)
        return directory

    def nameless_worker(self):
        """A certificate this authority signed with no common name in its subject."""
        directory = self.worker_directory("nameless")
        files = {suffix: os.path.join(directory, "nameless" + suffix) for suffix in (".key", ".csr", ".crt", ".ext")}
        with open(files[".ext"], "w") as extensions:
            extensions.write("extendedKeyUsage=clientAuth\n")
        for command in (["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-subj", "/O=no common name", "-keyout", files[".key"], "-out", files[".csr"]],
                        ["x509", "-req", "-in", files[".csr"], "-CA", self.certificates.path("ca.crt"),
                         "-CAkey", self.certificates.path("ca.key"), "-set_serial", "4242", "-days", "1",
                         "-extfile", files[".ext"], "-out", files[".crt"]]):
            subprocess.run(["openssl"] + command, check=True, capture_output=True)
        return directory

    def test_workers_proven_by_certificate_count_exactly_and_no_other_gets_work(self):
        job = self.start_tls_job(200000, 10000)
        tls = ["--tls", self.certificates.dir]
        workers = {name: self.start_client(job, name, tls + ["--cert", name]) for name in ("alice", "bob")}
        refused = {
            "plaintext": self.start_client(job, "plaintext"),
            "no certificate": self.start_client(job, "anonymous", tls),
            "another authority": self.start_client(
                job, "mallory", ["--tls", self.another_authoritys_worker(), "--cert", "mallory"]),
            "no name in its certificate": self.start_client(
                job, "nameless", ["--tls", self.nameless_worker(), "--cert", "nameless"]),
        }
        output = job.finish(timeout=120)
        self.assertIn("primes below 200000: %d (20 units" % primes_below(200000), output)
        computed = [units_computed(worker.communicate(timeout=60)[0]) for worker in workers.values()]
        self.assertEqual(sum(computed), 20, output)
        for case, worker in refused.items():
            with self.subTest(case=case):
                self.assertEqual(units_computed(worker.communicate(timeout=60)[0]), 0)
        self.assertIn("TLS handshake failed from", output)

    def test_one_certificate_under_two_names_makes_no_quorum_and_cannot_answer_anothers_ticket(self):
        job = self.start_tls_job(1000, 1000, ["--quorum", "2"])

        def say(name, request):
            return tls_ask(job.port, self.certificates, name, request)

        unit, first, last, ticket = work_reply(say("alice", "GET alice-1"))
        self.assertRegex(say("alice", "GET alice-2"), r"^WAIT \d+$")   # still alice, who holds the only unit
        count = primes_between(first, last)
        self.assertEqual(say("bob", "RESULT %d %d %s" % (unit, count, ticket)), "REJECTED")   # a stolen ticket
        self.assertEqual(say("alice", "RESULT %d %d %s" % (unit, count, ticket)), "OK")
        self.assertRegex(say("alice", "GET alice-3"), r"^WAIT \d+$")   # she answered it already
        unit, first, last, ticket = work_reply(say("bob", "GET bob"))
        self.assertEqual(say("bob", "RESULT %d %d %s" % (unit, primes_between(first, last), ticket)), "OK")
        for name in ("alice", "bob"):
            self.assertEqual(say(name, "GET " + name), "DONE")
        self.assertIn("primes below 1000: %d (1 units" % primes_below(1000), job.finish())


if __name__ == "__main__":
    unittest.main()
