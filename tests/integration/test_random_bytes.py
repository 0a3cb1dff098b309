"""random_bytes(n), an extension: bytes from the system's cryptographic source."""
import unittest

from harness import ScriptTestCase


class RandomBytes(ScriptTestCase):
    def test_gives_n_bytes_unlike_any_other_call(self):
        result = self.run_script('''
            for _, n in ipairs({0, 1, 16, 4096}) do print(n, string.len(random_bytes(n))) end
            local first, second = random_bytes(4096), random_bytes(4096)
            local seen, distinct = {}, 0
            for i = 1, 4096 do
              local byte = string.byte(first, i)
              if not seen[byte] then seen[byte], distinct = true, distinct + 1 end
            end
            print("same as the last call", first == second)
            print("distinct byte values", distinct)
        ''')
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:5], ["0\t0", "1\t1", "16\t16", "4096\t4096", "same as the last call\tfalse"], result)
        # 4096 bytes from a fair source hold nearly all 256 values; a source
        # of few values, or one that left the buffer mostly as it was, far fewer.
        self.assertGreater(int(lines[5].split("\t")[1]), 240, result)

    def test_refuses_any_other_count_saying_why(self):
        result = self.run_script('''
            for _, n in ipairs({-1, 4097, 1.5, 1e300, "many", "0/0"}) do
              if n == "0/0" then n = 0 / 0 end
              print(pcall(random_bytes, n))
            end
            print(pcall(random_bytes))
        ''')
        range_error = "false\tbad argument #1 to '?' (a whole number of bytes from 0 to 4096 expected)"
        self.assertEqual(result.stdout.splitlines(), [range_error] * 4 + [
            "false\tbad argument #1 to '?' (number expected, got string)",
            range_error,
            "false\tbad argument #1 to '?' (number expected, got no value)",
        ], result)


if __name__ == "__main__":
    unittest.main()
