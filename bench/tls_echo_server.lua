-- The TLS benchmark's vokserver: echoes every frame until the peer closes,
-- over TLS with workers proven by certificate.
-- Run as: vokserver tls_echo_server.lua -PORT -CERTIFICATE-DIRECTORY
local port = -tonumber(arg[2])
local dir = string.sub(arg[3], 2) .. "/"
assert(net_TLS{certificate = dir .. "server.crt", key = dir .. "server.key", ca = dir .. "ca.crt"})

function OnConnect(s)
    while true do
        local message = net_Recv(s)
        if not message or not net_Send(s, message) then return end
    end
end

net_Server(32, port)
