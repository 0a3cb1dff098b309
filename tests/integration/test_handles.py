"""Handles of different kinds never name the same object, however many are made."""
import os
import unittest

from harness import ScriptTestCase, linux_only


@linux_only("service managers are handles of the program's own table; on Windows they are the manager's")
class HandleKinds(ScriptTestCase):
    def test_managers_never_meet_a_semaphore_past_32768_opens(self):
        result = self.run_script("""
            local semaphore = SemaCreate(0, 1)
            local met, last = 0
            for i = 1, 40000 do
              local manager = OpenSCManager(nil, %r)
              if manager == semaphore then met = met + 1 end
              CloseServiceHandle(manager)
              last = manager
            end
            print(met, type(last))
        """ % self.directory, timeout=60)
        self.assertEqual((result.stdout, result.stderr), ("0\tuserdata\n", ""), result)


if __name__ == "__main__":
    unittest.main()
