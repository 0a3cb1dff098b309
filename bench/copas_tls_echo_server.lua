-- The event-loop TLS peer of the TLS benchmark: one thread, LuaSocket, copas
-- and LuaSec on plain Lua 5.1, echoing every frame until the peer closes.
-- Run as: lua5.1 copas_tls_echo_server.lua PORT CERTIFICATE-DIRECTORY
local socket = require "socket"
local copas = require "copas"
local ssl = require "ssl"

local header_size, max_payload = 8, 256
local dir = arg[2] .. "/"
local context = assert(ssl.newcontext{
  mode = "server", protocol = "any", options = {"all", "no_sslv2", "no_sslv3", "no_tlsv1", "no_tlsv1_1"},
  certificate = dir .. "server.crt", key = dir .. "server.key", cafile = dir .. "ca.crt",
  verify = {"peer", "fail_if_no_peer_cert"},
})

-- Copas of this version waits only on "timeout": LuaSec's wants are given
-- to it as that, and the handshake is driven as a receive.
local function waiting(result, err, part)
  if err == "wantread" or err == "wantwrite" then return nil, "timeout", part end
  return result, err, part
end

local function tls_proxy(conn)
  local proxy = {}
  function proxy:receive(pattern, part) return waiting(conn:receive(pattern, part)) end
  function proxy:send(data, from, to) return waiting(conn:send(data, from, to)) end
  function proxy:getfd() return conn:getfd() end
  function proxy:dirty() return conn:dirty() end
  function proxy:settimeout(t) return conn:settimeout(t) end
  function proxy:handshake()
    return copas.receive({
      receive = function() return waiting(conn:dohandshake()) end,
      getfd = function() return conn:getfd() end,
      dirty = function() return conn:dirty() end,
    })
  end
  return proxy
end

local function payload_length(header)
  local a, b, c, d = string.byte(header, 5, 8)
  return a + b * 256 + c * 65536 + d * 16777216
end

local function echo_frames(raw)
  raw:setoption("tcp-nodelay", true)  -- as vokserver's TLS connections
  local conn = ssl.wrap(raw, context)
  conn:settimeout(0)
  local client = tls_proxy(conn)
  if not client:handshake() then conn:close() return end
  while true do
    local header = copas.receive(client, header_size)
    if not header or string.sub(header, 1, 4) ~= "VOK\0" then break end
    local length = payload_length(header)
    if length > max_payload then break end
    local payload = ""
    if length > 0 then
      payload = copas.receive(client, length)
      if not payload then break end
    end
    if not copas.send(client, header .. payload) then break end
  end
  conn:close()
end

copas.autoclose = false  -- each handler closes its own TLS connection
local server = assert(socket.bind("*", tonumber(arg[1]), 64))
copas.addserver(server, echo_frames)
copas.loop()
