-- A client of the example work server: asks for work units, counts the primes
-- in each, returns the result, and stops when the server has no more work.
--
--   vokserver client.lua --host 127.0.0.1 --port 7071 [--name worker-1]

local function option(name, default)
  for i = 1, table.getn(arg) do
    if arg[i] == "--" .. name and arg[i + 1] then return arg[i + 1] end
  end
  return default
end

local host = option("host", "127.0.0.1")
local port = tonumber(option("port", 7071))
local name = option("name", "client")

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

local socket = net_Connect(host, port)
if not socket then
  print(name .. ": cannot connect to " .. host .. ":" .. port)
  return
end

local units = 0
while true do
  net_Send(socket, "GET")
  local reply = net_Recv(socket)
  if not reply or reply == "DONE" then break end
  local _, _, unit, first, last = string.find(reply, "^WORK (%d+) (%d+) (%d+)$")
  if not unit then break end
  net_Send(socket, string.format("RESULT %s %d", unit, count_primes(tonumber(first), tonumber(last))))
  if net_Recv(socket) ~= "OK" then break end
  units = units + 1
end
net_Close(socket)
print(name .. ": " .. units .. " units computed")
