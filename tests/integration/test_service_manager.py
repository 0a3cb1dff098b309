"""Services through Wine's service control manager: the script installs the
program as a service, the manager starts it and sends it stop, serviceCB
reports to a log file, and the script deletes the service again."""
import os
import subprocess
import unittest

from harness import WINE, ScriptTestCase, private_executable, run, wait_until, windows_only

# The service runs vokserver.lua beside the executable, with no arguments;
# -install and -delete are the script's own commands.
SERVICE_SCRIPT = '''
local name = "%s"
local function log(text)
  local file = io.open(EXEDIR .. "service.log", "a")
  file:write(text, "\\n")
  file:close()
end
local command = arg[table.getn(arg)]
if command == "-install" then
  local manager = OpenSCManager()
  local service = CreateService(manager, name, name .. " display name")
  print("created", service ~= nil)
  print("again", select("#", CreateService(manager, name, name .. " display name")))
  if service then CloseServiceHandle(service) end
  CloseServiceHandle(manager)
elseif command == "-delete" then
  local manager = OpenSCManager()
  local service = OpenService(manager, name)
  print("opened", service ~= nil)
  if service then DeleteService(service) CloseServiceHandle(service) end
  print("missing", select("#", OpenService(manager, name .. "-missing")))
  CloseServiceHandle(manager)
else
  function serviceCB(control)
    log("control " .. control)
    if control == SERVICE_CONTROL_STOP then
      log("stopped returns " .. tostring(SetServiceStatus(SERVICE_STOPPED)))
    end
  end
  log("dispatching")
  RegisterServiceCtrlHandler(name)
  log("dispatcher returned")
end
'''


@windows_only("Wine's service control manager")
class ServiceManager(ScriptTestCase):
    def setUp(self):
        super().setUp()
        self.name = "VokTest%d" % os.getpid()
        self.exe = private_executable(self.directory)
        self.script(SERVICE_SCRIPT % self.name, name="vokserver.lua")
        self.log = os.path.join(self.directory, "service.log")
        # Wine ends its services when its server goes idle and starts the
        # automatic ones again with the next program: a program kept running
        # holds the server for the length of the test. It starts the server
        # (which keeps its output open) before any run whose output is read.
        holder_script = self.script('print("holding") io.stdout:flush() sleep(120)', name="hold.lua")
        self.holder = subprocess.Popen([WINE, self.exe, holder_script], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.holder.stdout.close)
        self.addCleanup(self.holder.wait)
        self.addCleanup(self.holder.kill)
        self.assertEqual(self.holder.stdout.readline(), "holding\n")

    def sc(self, *args):
        return subprocess.run([WINE, "sc"] + list(args), capture_output=True, text=True, timeout=60)

    def registered(self):
        """The installation values the manager keeps in the registry."""
        key = "HKLM\\System\\CurrentControlSet\\Services\\" + self.name
        listed = subprocess.run([WINE, "reg", "query", key], capture_output=True, text=True, timeout=60).stdout
        values = dict(line.split(None, 2)[::2] for line in listed.splitlines() if line.startswith("    "))
        values.pop("PreshutdownTimeout", None)  # Wine's own addition
        return values

    @staticmethod
    def windows_path(path):
        return "Z:" + path.replace("/", "\\")

    def command(self, name):
        return run([os.path.join(self.directory, "vokserver.lua"), name], exe=self.exe)

    def logged(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return log.read().splitlines()

    def test_installed_started_stopped_and_deleted(self):
        self.addCleanup(self.sc, "delete", self.name)
        self.addCleanup(self.sc, "stop", self.name)
        installed = self.command("-install")
        self.assertEqual(installed.stdout, "created\ttrue\nagain\t0\n", installed)
        self.assertEqual(installed.stderr, "CreateService failed (1073)\n")  # ERROR_SERVICE_EXISTS
        self.assertEqual(self.registered(), {
            "Type": "0x110", "Start": "0x2", "ErrorControl": "0x1", "ObjectName": "LocalSystem",
            "ImagePath": '"%s"' % self.windows_path(self.exe), "DisplayName": self.name + " display name"})

        self.assertEqual(self.sc("start", self.name).returncode, 0)
        wait_until(lambda: self.logged() == ["dispatching"], what="the service to start")
        self.assertIn("RUNNING", self.sc("query", self.name).stdout)

        self.sc("stop", self.name)
        expected = ["dispatching", "control 1", "stopped returns 1", "dispatcher returned"]
        wait_until(lambda: self.logged() == expected, what="the stop to reach serviceCB")
        wait_until(lambda: "STOPPED" in self.sc("query", self.name).stdout, what="the service to stop")

        deleted = self.command("-delete")
        self.assertEqual((deleted.stdout, deleted.stderr), ("opened\ttrue\nmissing\t0\n", ""), deleted)
        self.assertNotEqual(self.sc("query", self.name).returncode, 0)


    def test_outside_a_service_the_dispatcher_returns_0(self):
        result = run([self.script('''
            RegisterServiceCtrlHandler("VokOutside")
            print("status results", select("#", SetServiceStatus(SERVICE_STOPPED)))
        ''')], exe=self.exe)
        self.assertEqual((result.stdout, result.stderr),
                         ("status results\t0\n", "StartServiceCtrlDispatcher returns 0\n"), result)


if __name__ == "__main__":
    unittest.main()
