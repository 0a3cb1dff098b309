-- The benchmark's server: echoes every frame until the peer closes; given a
-- certificate directory (from scripts/make-certs.sh), over TLS with workers
-- proven by certificate.
-- Run as: vokserver echo_server.lua -PORT [-CERTIFICATE-DIRECTORY]
local port = -tonumber(arg[2])
if arg[3] then
    local dir = string.sub(arg[3], 2) .. "/"
    assert(net_TLS{certificate = dir .. "server.crt", key = dir .. "server.key", ca = dir .. "ca.crt"})
end

function OnConnect(s)
    while true do
        local message = net_Recv(s)
        if not message or not net_Send(s, message) then return end
    end
end

net_Server(32, port)
