"""Installing the program as a systemd service, and running under systemd's notify protocol."""
import os
import shutil
import signal
import socket
import subprocess
import unittest

from harness import ScriptTestCase, VOKSERVER, private_executable, run


class ServiceUnits(ScriptTestCase):
    def setUp(self):
        super().setUp()
        self.units = os.path.join(self.directory, "units")
        os.mkdir(self.units)

    def run_with_manager(self, body):
        return self.run_script('manager = OpenSCManager(nil, %r)\n%s' % (self.units, body))

    def unit(self, name):
        return os.path.join(self.units, name + ".service")

    def link(self, name):
        return os.path.join(self.units, "multi-user.target.wants", name + ".service")

    def test_create_writes_an_enabled_notify_unit(self):
        result = self.run_with_manager('print(type(CreateService(manager, "vokd", "VOK 100% net")))')
        self.assertEqual((result.stdout, result.stderr), ("userdata\n", ""), result)
        with open(self.unit("vokd")) as unit:
            self.assertEqual(unit.read(), (
                "[Unit]\nDescription=VOK 100%% net\n\n"
                "[Service]\nType=notify\nExecStart=\"" + VOKSERVER + "\"\n\n"
                "[Install]\nWantedBy=multi-user.target\n"))
        self.assertEqual(os.readlink(self.link("vokd")), os.path.realpath(self.unit("vokd")))
        if shutil.which("systemd-analyze"):
            verify = subprocess.run(["systemd-analyze", "verify", self.unit("vokd")],
                                    capture_output=True, text=True)
            self.assertEqual(verify.returncode, 0, verify.stderr)

    def test_refused_services(self):
        cases = [
            ("existing service", 'CreateService(manager, "vokd", "again")', 17),
            ("slash in the name", 'CreateService(manager, "a/b", "x")', 22),
            ("dot dot", 'CreateService(manager, "..", "x")', 22),
            ("dot", 'CreateService(manager, ".", "x")', 22),
            ("description over 256 characters", 'CreateService(manager, "other", ("d"):rep(257))', 22),
            ("empty name", 'CreateService(manager, "", "x")', 22),
            ("missing name", 'CreateService(manager)', 22),
            ("newline in the description", 'CreateService(manager, "other", "x\\nExecStart=/bin/evil")', 22),
            ("closed manager", 'CreateService(closed, "other", "x")', 9),
            ("forged manager", 'CreateService(nil, "other", "x")', 9),
        ]
        for label, call, error in cases:
            with self.subTest(label):
                result = self.run_with_manager(
                    'CreateService(manager, "vokd", "first")\n'
                    'closed = OpenSCManager(nil, %r) CloseServiceHandle(closed)\n'
                    'print((%s))' % (self.units, call))
                self.assertEqual(result.stdout, "nil\n", result)
                self.assertEqual(result.stderr, "CreateService failed (%d)\n" % error)
                self.assertEqual(sorted(os.listdir(self.units)),
                                 ["multi-user.target.wants", "vokd.service"])
                self.assertEqual(os.listdir(os.path.dirname(self.link("x"))), ["vokd.service"])
                os.remove(self.unit("vokd"))
                os.remove(self.link("vokd"))

    def test_a_path_with_control_characters_is_refused(self):
        # A directory name that would add a line of its own to the unit.
        directory = os.path.join(self.directory, "bin\nExecStartPre=touch evil")
        os.mkdir(directory)
        exe = private_executable(directory)
        result = run([self.script('print((CreateService(OpenSCManager(nil, %r), "vokd", "x")))'
                                  % self.units)], exe=exe)
        self.assertEqual((result.stdout, result.stderr), ("nil\n", "CreateService failed (22)\n"))
        self.assertEqual(os.listdir(self.units), [])

    def test_open_and_delete(self):
        result = self.run_with_manager('''
            CloseServiceHandle(CreateService(manager, "vokd", "x"))
            print((OpenService(manager, "missing")), (OpenService(manager, "../units/vokd")))
            local service = OpenService(manager, "vokd")
            print(type(service))
            DeleteService(service)
            CloseServiceHandle(service)
            DeleteService(service)
            CloseServiceHandle(service)
            print((OpenService(manager, "vokd")))
        ''')
        self.assertEqual((result.stdout, result.stderr), ("nil\tnil\nuserdata\nnil\n", ""), result)
        self.assertFalse(os.path.exists(self.unit("vokd")))
        self.assertFalse(os.path.lexists(self.link("vokd")))

    def test_manager_refusals(self):
        for label, arguments, error in [
                ("another machine", '"elsewhere.example"', 113),
                ("missing directory", 'nil, %r' % os.path.join(self.units, "none"), 2)]:
            with self.subTest(label):
                result = self.run_script('print((OpenSCManager(%s)))' % arguments)
                self.assertEqual(result.stdout, "nil\n")
                self.assertEqual(result.stderr, "OpenSCManager failed (%d)\n" % error)
        result = self.run_script('print(type(OpenSCManager("localhost", %r)))' % self.units)
        self.assertEqual(result.stdout, "userdata\n", result)


class Dispatcher(ScriptTestCase):
    def start_under_systemd(self, source):
        """Binds a notification socket as systemd does and starts the script with
        NOTIFY_SOCKET naming it; returns (socket, process)."""
        notify_path = os.path.join(self.directory, "notify")
        systemd = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(systemd.close)
        systemd.bind(notify_path)
        systemd.settimeout(20)
        service = subprocess.Popen([VOKSERVER, self.script(source)], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, NOTIFY_SOCKET=notify_path))
        self.addCleanup(service.kill)
        return systemd, service

    def test_outside_a_service_it_returns_at_once(self):
        result = self.run_script('''
            print(select("#", SetServiceStatus(SERVICE_STOPPED)))
            RegisterServiceCtrlHandler("vokd")
            print("returned")
        ''', env=dict(os.environ, NOTIFY_SOCKET=""))
        self.assertEqual(result.stdout, "0\nreturned\n", result)
        self.assertEqual(result.stderr, "StartServiceCtrlDispatcher returns 0\n")

    def test_reports_states_to_systemd(self):
        systemd, service = self.start_under_systemd('''
            create_thread(function()
                local reported
                repeat sleep(0) reported = SetServiceStatus(SERVICE_STOP_PENDING, "pending")
                until reported
                print(reported)
                print(SetServiceStatus())
                print(SetServiceStatus(SERVICE_STOPPED))
            end)
            RegisterServiceCtrlHandler("vokd")
            print("returned")
        ''')
        messages = [systemd.recv(100), systemd.recv(100)]
        stdout, stderr = service.communicate(timeout=20)
        # The handle is published before RUNNING is reported, so a thread may report first.
        self.assertEqual(sorted(messages), [b"READY=1", b"STOPPING=1"])
        lines = stdout.splitlines()
        self.assertEqual(lines[0], "pending")
        self.assertRegex(lines[1], "^function: ")
        self.assertEqual(lines[2:], ["1", "returned"])
        self.assertEqual(stderr, "StartServiceCtrlDispatcher returns 1\n")

    def test_systemds_stop_request_reaches_serviceCB(self):
        systemd, service = self.start_under_systemd('''
            function serviceCB(control)
                print("serviceCB", control, control == SERVICE_CONTROL_STOP)
                SetServiceStatus(SERVICE_STOP_PENDING)
                SetServiceStatus(SERVICE_STOPPED)
            end
            RegisterServiceCtrlHandler("vokd")
            print("returned")
        ''')
        self.assertEqual(systemd.recv(100), b"READY=1")
        service.send_signal(signal.SIGTERM)
        self.assertEqual(systemd.recv(100), b"STOPPING=1")
        stdout, stderr = service.communicate(timeout=20)
        self.assertEqual(stdout, "serviceCB\t1\ttrue\nreturned\n")
        self.assertEqual(stderr, "StartServiceCtrlDispatcher returns 1\n")
        self.assertEqual(service.returncode, 0)

    def test_a_guarded_script_without_serviceCB_goes_on(self):
        systemd, service = self.start_under_systemd('''
            setmetatable(_G, {__index = function(_, name)
                error("undeclared global '" .. name .. "'", 2)
            end})
            RegisterServiceCtrlHandler("vokd")
        ''')
        self.assertEqual(systemd.recv(100), b"READY=1")
        for _ in range(2):
            service.send_signal(signal.SIGTERM)
            self.assertEqual(service.stderr.readline(),
                             "serviceCb error : 'undeclared global 'serviceCB''\n")


if __name__ == "__main__":
    unittest.main()
