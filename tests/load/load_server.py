"""A vokserver echo server for the load and fault tests, and what the tests
read about its process: descriptors, threads and resident memory."""
import os
import signal

from harness import PRINT_FIGURES, RunningScript, free_port, write_script

# Answers each frame with "re:" and the frame until the caller says "bye",
# which it answers with "bye"; a caller that goes away ends the conversation.
# Its figures lines tell the tests how busy it is.
ECHO_SERVER = PRINT_FIGURES + """
function OnConnect(s)
    local m = net_Recv(s)
    while m and m ~= "bye" do
        net_Send(s, "re:" .. m)
        m = net_Recv(s)
    end
    if m == "bye" then net_Send(s, "bye") end
end
net_Server(tonumber(os.getenv("VOK_SLOTS")), tonumber(os.getenv("VOK_PORT")), 0)
print("server returned")
"""

# Sanitizer builds keep freed memory in quarantine and shadow memory beside
# it, so their resident size says nothing about leaks.
SANITIZED = bool(os.environ.get("VOK_SANITIZE"))


class EchoServer(RunningScript):
    """ECHO_SERVER with `slots` pool threads on a free loopback port."""

    def __init__(self, directory, slots, extra_env=None):
        self.port = free_port()
        env = dict(os.environ, VOK_SLOTS=str(slots), VOK_PORT=str(self.port), **(extra_env or {}))
        super().__init__(write_script(directory, ECHO_SERVER, "echo_server.lua"), env=env)

    def status(self, field):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise KeyError(field)

    def threads(self):
        return self.status("Threads")

    def rss_kib(self):
        return self.status("VmRSS")

    def stop(self, timeout=60):
        """SIGINT, then the end of the run; returns its Result."""
        self.process.send_signal(signal.SIGINT)
        return self.result(timeout)
