-- The event-loop peer of the network benchmark: one thread, LuaSocket and
-- copas on plain Lua 5.1, echoing every frame until the peer closes.
-- Run as: lua5.1 copas_echo_server.lua PORT
local socket = require "socket"
local copas = require "copas"

local header_size, max_payload = 8, 256

-- The payload length: 4 bytes, least significant first, after "VOK\0".
local function payload_length(header)
  local a, b, c, d = string.byte(header, 5, 8)
  return a + b * 256 + c * 65536 + d * 16777216
end

local function echo_frames(raw)
  local client = copas.wrap(raw)
  while true do
    local header = client:receive(header_size)
    if not header or string.sub(header, 1, 4) ~= "VOK\0" then break end
    local length = payload_length(header)
    if length > max_payload then break end
    local payload = ""
    if length > 0 then
      payload = client:receive(length)
      if not payload then break end
    end
    if not client:send(header .. payload) then break end
  end
  raw:close()
end

local server = assert(socket.bind("*", tonumber(arg[1]), 1))
copas.addserver(server, echo_frames)
copas.loop()
