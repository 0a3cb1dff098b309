-- A client of the example work server: asks for work units, counts the primes
-- in each, returns the result, and stops when the server has no more work.
--
--   vokserver client.lua --host 127.0.0.1 --port 7071 [--name worker-1]
--   vokserver client.lua --servers host:port,host:port,... [--name worker-1]
--
-- With several servers (which share one job) the client works with the first;
-- when that one says DONE or is lost (refused, reset, or silent too long) it
-- moves to the next, and it ends when none is left.

local REPLY_SECONDS = 120   -- a server silent this long counts as lost

local function option(name, default)
  for i = 1, table.getn(arg) do
    if arg[i] == "--" .. name and arg[i + 1] then return arg[i + 1] end
  end
  return default
end

local name = option("name", "client")

local function server_list()
  local servers = {}
  local text = option("servers", option("host", "127.0.0.1") .. ":" .. option("port", 7071))
  local position = 1
  while true do
    local _, last, host, port = string.find(text, "^([^,:]+):(%d+),?", position)
    if not host then break end
    table.insert(servers, {host = host, port = tonumber(port)})
    position = last + 1
  end
  return servers
end

local function is_prime(n)
  if n < 2 then return false end
  if n < 4 then return true end
  if math.mod(n, 2) == 0 or math.mod(n, 3) == 0 then return false end
  local d = 5
  while d * d <= n do
    if math.mod(n, d) == 0 or math.mod(n, d + 2) == 0 then return false end
    d = d + 6
  end
  return true
end

local function count_primes(first, last)
  local count = 0
  for n = first, last do
    if is_prime(n) then count = count + 1 end
  end
  return count
end

-- Works with one server until it says DONE (true) or is lost (false);
-- returns that and the number of units it took answers for.
local function work_with(socket)
  net_Timeout(socket, REPLY_SECONDS)
  local units = 0
  while true do
    net_Send(socket, "GET")
    local reply = net_Recv(socket)
    if reply == "DONE" then return true, units end
    local _, _, unit, first, last = string.find(reply or "", "^WORK (%d+) (%d+) (%d+)$")
    if not unit then return false, units end
    net_Send(socket, string.format("RESULT %s %d", unit, count_primes(tonumber(first), tonumber(last))))
    if net_Recv(socket) ~= "OK" then return false, units end
    units = units + 1
  end
end

local servers = server_list()
local several = table.getn(servers) > 1
local units = 0
for _, server in ipairs(servers) do
  local address = server.host .. ":" .. server.port
  local socket = net_Connect(server.host, server.port)
  if not socket then
    print(name .. ": cannot connect to " .. address)
  else
    local done, answered = work_with(socket)
    net_Close(socket)
    units = units + answered
    if several and not done then print(name .. ": lost " .. address .. ", moving on") end
  end
end
print(name .. ": " .. units .. " units computed")
