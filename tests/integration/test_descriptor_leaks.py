"""No descriptor is left open after many connections, on either side."""
import unittest

from harness import FrameClient, ScriptTestCase, free_port, wait_until

SCRIPT = """
local port = -tonumber(arg[2])
local closed_port = -tonumber(arg[3])
local quit = SemaCreate(0, 1)

local function churn()
    for i = 1, 1000 do
        local c = net_Connect("127.0.0.1", port)
        net_Send(c, "x")
        net_Recv(c)
        net_Close(c)
    end
    for i = 1, 20 do
        net_Close(net_Connect("127.0.0.1", closed_port, 1))
        net_Connect("127.0.0.1", closed_port)
    end
end

function OnConnect(s)
    local m = net_Recv(s)
    if m == "churn" then churn() end
    if m == "quit" then SemaSignal(quit) end
    net_Send(s, "done " .. tostring(m))
end

-- only 127.0.0.1 gets in
net_Server(4, port, 1, "255.255.255.255", "10.0.0.1")
SemaWait(quit)
"""


class DescriptorLeakTest(ScriptTestCase):
    def talk(self, port, message):
        with FrameClient(port) as client:
            client.send_frame(message)
            reply = client.recv_frame()
            self.assertTrue(client.wait_closed())
        return reply

    def test_thousand_connections_leave_no_descriptor_open(self):
        port = free_port()
        with self.start_script(SCRIPT, args=["-%d" % port, "-%d" % free_port()]) as running:
            self.talk(port, "warm up")
            before = running.open_descriptors()
            for i in range(500):
                self.assertEqual(self.talk(port, "ping"), b"done ping")
                with FrameClient(port, source="127.0.0.2") as rejected:
                    self.assertTrue(rejected.wait_closed())
            self.assertEqual(self.talk(port, "churn"), b"done churn")
            # The server side of the script's last connection may still be closing.
            wait_until(lambda: running.open_descriptors() == before, "%d descriptors" % before, timeout=5,
                       seen=lambda: "%d descriptors" % running.open_descriptors())
            self.talk(port, "quit")
            result = running.result()
        self.assertEqual(result.stdout.count("connection request"), 1000 + 1000 + 3)
        self.assertEqual(result.stdout.count("address rejected"), 500)


if __name__ == "__main__":
    unittest.main()
