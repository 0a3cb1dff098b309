-- The benchmark's server: echoes every frame until the peer closes.
-- Run as: vokserver echo_server.lua -PORT
local port = -tonumber(arg[2])

function OnConnect(s)
    while true do
        local message = net_Recv(s)
        if not message or not net_Send(s, message) then return end
    end
end

net_Server(32, port)
