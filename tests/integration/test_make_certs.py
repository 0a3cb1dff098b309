"""scripts/make-certs.sh keeps keys private whatever it finds in the
directory, and does not replace a worker's certificate unasked."""
import os
import stat
import subprocess
import tempfile
import unittest

MAKE_CERTS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "make-certs.sh")


def make_certs(directory, *names, replace=False):
    env = dict(os.environ, **({"REPLACE": "1"} if replace else {}))
    return subprocess.run(["bash", MAKE_CERTS, directory] + list(names), env=env,
                          capture_output=True, text=True)


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def read(path):
    with open(path) as text:
        return text.read()


class MakeCerts(unittest.TestCase):
    def setUp(self):
        self.dir = self.enterContext(tempfile.TemporaryDirectory())
        self.assertEqual(make_certs(self.dir, "alice").returncode, 0)
        self.path = lambda name: os.path.join(self.dir, name)

    def test_keys_written_over_readable_files_are_owner_only(self):
        for key in ("ca.key", "alice.key"):
            os.chmod(self.path(key), 0o644)
        os.remove(self.path("ca.crt"))   # the authority is made again
        self.assertEqual(make_certs(self.dir, "alice", replace=True).returncode, 0)
        for key in ("ca.key", "server.key", "alice.key"):
            self.assertEqual(mode(self.path(key)), 0o600, key)
        self.assertEqual([name for name in os.listdir(self.dir) if name.startswith(".")], [])

    def test_an_existing_worker_is_replaced_only_when_asked(self):
        before = read(self.path("alice.crt")), read(self.path("alice.key"))
        made = make_certs(self.dir, "bob", "alice")
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("'alice' has a certificate", made.stderr)
        self.assertEqual((read(self.path("alice.crt")), read(self.path("alice.key"))), before)
        self.assertFalse(os.path.exists(self.path("bob.crt")))   # nothing made at all
        self.assertEqual(make_certs(self.dir, "alice", replace=True).returncode, 0)
        self.assertNotEqual(read(self.path("alice.key")), before[1])

    def test_a_key_file_that_is_a_link_is_refused(self):
        victim = self.path("victim")
        with open(victim, "w") as text:
            text.write("untouched\n")
        os.symlink(victim, self.path("bob.key"))
        made = make_certs(self.dir, "bob", replace=True)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("symbolic link", made.stderr)
        self.assertEqual(read(victim), "untouched\n")
        self.assertTrue(os.path.islink(self.path("bob.key")))


if __name__ == "__main__":
    unittest.main()
