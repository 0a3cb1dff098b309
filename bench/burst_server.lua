-- The burst benchmark's server: each caller sends one frame and gets it back.
-- Run as: vokserver burst_server.lua -PORT -SLOTS
local port = -tonumber(arg[2])
local slots = -tonumber(arg[3])

function OnConnect(s)
    local message = net_Recv(s)
    if message then net_Send(s, message) end
end

net_Server(slots, port)
