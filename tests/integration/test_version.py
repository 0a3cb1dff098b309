"""The version given once in CMakeLists.txt is the one the script sees as
VOKversion, and the one the Debian package, its manual page and its changelog name."""
import gzip
import os
import re
import subprocess
import unittest

from harness import ScriptTestCase

VERSION = os.environ["VOK_VERSION"]
BUILD_DIR = os.environ["VOK_BUILD_DIR"]


def build_package(directory):
    subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                    "-B", directory], check=True, capture_output=True, timeout=240)
    [name] = [name for name in os.listdir(directory) if name.endswith(".deb")]
    return os.path.join(directory, name)


class OneVersion(ScriptTestCase):
    def packaged_text(self, path):
        with gzip.open(os.path.join(self.unpacked, path), "rt") as packaged:
            return packaged.read()

    def test_every_place_names_the_projects_version(self):
        script = self.run_script("print(type(VOKversion), VOKversion)")
        package = build_package(self.directory)
        self.unpacked = os.path.join(self.directory, "unpacked")
        subprocess.run(["dpkg-deb", "--extract", package, self.unpacked], check=True)
        package_version = subprocess.run(["dpkg-deb", "--field", package, "Version"],
                                         check=True, capture_output=True, text=True).stdout
        places = [
            ("VOKversion, a string", script.stdout, r"^string\t(.*)$"),
            ("package", package_version, r"^(.*)$"),
            ("manual page", self.packaged_text("usr/share/man/man1/vokserver.1.gz"),
             r'^\.TH VOKSERVER 1 "[^"]*" "vokserver ([^"]*)"'),
            ("changelog's latest entry", self.packaged_text("usr/share/doc/vokserver/changelog.gz"),
             r"\Avokserver \(([^)]*)\)"),
        ]
        for place, text, pattern in places:
            with self.subTest(place=place):
                found = re.search(pattern, text, re.MULTILINE)
                self.assertIsNotNone(found, text[:300])
                self.assertEqual(found.group(1), VERSION)


if __name__ == "__main__":
    unittest.main()
