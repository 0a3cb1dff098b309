-- A worker of the example work server: asks for a work unit, counts the
-- primes in it, returns the count with the unit's ticket, and goes on until
-- the server says the job is done. It talks in short conversations (connect,
-- the requests, their answers, close), so it holds no connection, and no
-- thread of the server's pool, while it computes: the count of a unit and the
-- request for the next go together, in one write; the first request, and each
-- one tried again after a failure, go alone.
--
--   vokserver client.lua --host 127.0.0.1 --port 7071 [--name NAME]
--   vokserver client.lua --servers host:port,host:port,... [--name NAME]
--   ... [--tls DIR [--cert NAME]]
--
-- NAME, the worker's identity for the server's quorum, defaults to this
-- machine's host name and the process id. With --tls the worker speaks TLS,
-- verifies each server's certificate against DIR/ca.crt and presents
-- DIR/NAME.crt (key DIR/NAME.key) for --cert NAME; a server over TLS takes
-- the certificate's name as the worker's identity, and --name defaults to
-- it. A server that cannot be reached is tried again after 1, 2, 4 and 8 s
-- (one restarting, or busy, is normal).
-- With several servers (which share one job) the worker works with the
-- first; when that one says DONE or stays out of reach, it moves to the
-- next, and it ends when none is left.

local REPLY_SECONDS = 120       -- a server silent this long counts as lost
local CONNECT_ATTEMPTS = 5      -- tries of one request before its server counts as lost
local MAX_PAUSE_SECONDS = 8     -- the longest pause between tries
local MAX_WAIT_SECONDS = 60     -- the longest WAIT the worker takes from a server

local option = require("options").get

local function first_word(path)
  local file = io.open(path)
  if not file then return nil end
  local text = file:read("*l")
  file:close()
  local _, _, word = string.find(text or "", "^(%S+)")
  return word
end

-- The host name and process id where /proc has them, else the time and a random number.
local function default_name()
  local host = first_word("/proc/sys/kernel/hostname") or os.getenv("COMPUTERNAME") or "worker"
  local pid = first_word("/proc/self/stat")
  if not pid then
    math.randomseed(os.time())
    pid = os.time() .. "-" .. math.random(1000000000)
  end
  return string.gsub(host, "[^%w_.:@-]", "_") .. "-" .. pid
end

local tls, certificate = option("tls", nil), option("cert", nil)
local name = option("name", nil) or certificate or default_name()

if certificate and not tls then print("usage: --cert NAME needs --tls DIR") return end
if tls then
  local settings = {ca = tls .. "/ca.crt"}
  if certificate then
    local path = tls .. "/" .. certificate
    settings.certificate, settings.key = path .. ".crt", path .. ".key"
  end
  local ok, reason = net_TLS(settings)
  if not ok then print("tls: " .. tostring(reason)) return end
end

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

-- One conversation: the requests in one write, then their answers in order;
-- the answers that came (fewer when the conversation failed on the way).
local function converse(server, requests)
  local answers = {}
  local socket = net_Connect(server.host, server.port)
  if not socket then return answers end
  net_Timeout(socket, REPLY_SECONDS)
  if net_SendTable(socket, requests) then
    net_Shutdown(socket)   -- no more requests: the server finds the end with them, without waiting
    for i = 1, table.getn(requests) do
      answers[i] = net_Recv(socket)
      if not answers[i] then break end
    end
  end
  net_Close(socket)
  return answers
end

-- One request alone: the server's answer, or nil once every try failed.
local function ask(server, request)
  local pause = 1
  for attempt = 1, CONNECT_ATTEMPTS do
    local reply = converse(server, {request})[1]
    if reply then return reply end
    if attempt < CONNECT_ATTEMPTS then
      sleep(pause)
      pause = math.min(2 * pause, MAX_PAUSE_SECONDS)
    end
  end
  return nil
end

-- Computes a unit and sends its count with the request for the next unit;
-- returns whether the server took the count, and its answer to the request.
-- A request whose answer did not come is asked again alone.
local function compute(server, unit, first, last, ticket)
  local result = string.format("RESULT %s %d %s", unit, count_primes(tonumber(first), tonumber(last)), ticket)
  local get = "GET " .. name
  local answers = converse(server, {result, get})
  local taken = (answers[1] or ask(server, result)) == "OK"
  return taken, answers[2] or ask(server, get)
end

-- Works with one server until it says DONE (true) or is lost (false);
-- returns that and the number of units it took answers for.
local function work_with(server)
  local units = 0
  local reply = ask(server, "GET " .. name)
  while true do
    reply = reply or ""
    if reply == "DONE" then return true, units end
    local _, _, seconds = string.find(reply, "^WAIT (%d+)$")
    local _, _, unit, first, last, ticket = string.find(reply, "^WORK (%d+) (%d+) (%d+) (%x+)$")
    if seconds then
      sleep(math.min(tonumber(seconds), MAX_WAIT_SECONDS))
      reply = ask(server, "GET " .. name)
    elseif unit then
      local taken
      taken, reply = compute(server, unit, first, last, ticket)
      if taken then units = units + 1 end
    else
      return false, units
    end
  end
end

local servers = server_list()
local several = table.getn(servers) > 1
local units = 0
for _, server in ipairs(servers) do
  local done, answered = work_with(server)
  units = units + answered
  if not done then print(name .. ": lost " .. server.host .. ":" .. server.port .. (several and ", moving on" or "")) end
end
print(name .. ": " .. units .. " units computed")
