-- A work server for a distributed computation: it counts the primes below a
-- limit by splitting the range into work units, hands one unit at a time to
-- each client that asks over net frames, collects the results, re-issues the
-- units of clients that vanish, and reports progress once a second.
--
--   vokserver vokserver.lua [--port 7071] [--limit 2000000] [--unit 50000] [--pool 16]
--                           [--db host:port:user:database]   (password in VOK_DB_PASSWORD)
--
-- Protocol (one frame each): the client sends "GET"; the server answers
-- "WORK <unit> <first> <last>" or "DONE". The client answers a unit with
-- "RESULT <unit> <count>", which the server acknowledges with "OK".

io.stdout:setvbuf("line")   -- progress shows as it happens, also through a pipe

local function option(name, default)
  for i = 1, table.getn(arg) do
    if arg[i] == "--" .. name and arg[i + 1] then return arg[i + 1] end
  end
  return default
end

local port = tonumber(option("port", 7071))
local limit = tonumber(option("limit", 2000000))
local unit_size = tonumber(option("unit", 50000))
local pool = tonumber(option("pool", 16))

-- The job's state, shared by every connection thread. Only the thread that
-- holds the interpreter lock runs Lua, and nothing below blocks between
-- reading and updating it, so no further locking is needed.
local units = {}          -- unit number -> {first, last}
local pending = {}        -- unit numbers not yet handed out (a stack)
local in_flight = {}      -- unit number -> number of clients working on it
local results = {}        -- unit number -> prime count
local done_count = 0
local started = os.time()

for first = 0, limit - 1, unit_size do
  local n = table.getn(units) + 1
  units[n] = {first, math.min(first + unit_size, limit) - 1}
  table.insert(pending, 1, n)
end

-- Results go to MariaDB when a database was named, and stay in memory otherwise.
local store = {save = function() end}
local db = option("db", nil)
if db then
  local _, _, host, db_port, user, database = string.find(db, "^([^:]*):(%d+):([^:]*):(.+)$")
  local env = luasql.mysql()
  local con, err = env:connect(database, user, os.getenv("VOK_DB_PASSWORD"), host, tonumber(db_port))
  if not con then print("database: " .. tostring(err)) return end
  assert(con:execute([[CREATE TABLE IF NOT EXISTS prime_units (
    job VARCHAR(64), unit INT, first_number BIGINT, last_number BIGINT, primes INT,
    PRIMARY KEY (job, unit))]]))
  local job = "primes-below-" .. limit .. "-" .. started
  print("recording results in " .. database .. ".prime_units as job " .. job)
  -- One connection serves one thread at a time, and execute lets other
  -- threads run while it waits for the server: a semaphore takes turns.
  local connection_free = SemaCreate(1, 1)
  store.save = function(n, count)
    SemaWait(connection_free)
    local ok, err = con:execute(string.format(
      "INSERT INTO prime_units VALUES ('%s', %d, %d, %d, %d)",
      job, n, units[n][1], units[n][2], count))
    SemaSignal(connection_free)
    if not ok then print("database: " .. tostring(err)) end
  end
end

-- The next unit for a client: a pending one, or else one that others are
-- still working on (its first result wins), so a stalled client cannot hold
-- the job up.
local function next_unit()
  local n = table.remove(pending)
  if n then return n end
  for candidate in pairs(in_flight) do
    if not results[candidate] then return candidate end
  end
end

local function give_back(n)
  in_flight[n] = in_flight[n] - 1
  if in_flight[n] == 0 then
    in_flight[n] = nil
    if not results[n] then table.insert(pending, n) end
  end
end

-- Saving may block and let other threads run, so whether this was the last
-- unit is decided before it.
local function record(n, count)
  if results[n] or not units[n] then return end
  results[n] = count
  done_count = done_count + 1
  local last = done_count == table.getn(units)
  store.save(n, count)
  if last then raise(SIGINT) end   -- stops net_Server
end

-- One client's conversation: runs on a connection thread of the pool.
function OnConnect(socket)
  local holding = nil
  while true do
    local request = net_Recv(socket)
    if not request then break end                  -- the client has gone
    if request == "GET" then
      if holding then give_back(holding) end
      holding = next_unit()
      if not holding then net_Send(socket, "DONE") break end
      in_flight[holding] = (in_flight[holding] or 0) + 1
      net_Send(socket, string.format("WORK %d %d %d", holding, units[holding][1], units[holding][2]))
    else
      local _, _, n, count = string.find(request, "^RESULT (%d+) (%d+)$")
      n = tonumber(n)
      if not n or n ~= holding then break end       -- out of step: drop the client
      record(n, tonumber(count))
      give_back(n)
      holding = nil
      net_Send(socket, "OK")
    end
  end
  if holding then give_back(holding) end
end

-- Progress, once a second, from a script thread of its own.
local finished = false
create_thread(function()
  while not finished do
    sleep(1)
    if not finished then
      print(string.format("progress: %d of %d units done", done_count, table.getn(units)))
    end
  end
end)

print(string.format("counting primes below %d in %d units on port %d", limit, table.getn(units), port))
if net_Server(pool, port, 0) == -1 then
  print("could not listen on port " .. port)
  return
end
finished = true

local total = 0
for n = 1, table.getn(units) do total = total + (results[n] or 0) end
if done_count == table.getn(units) then
  print(string.format("primes below %d: %d (%d units in %d s)", limit, total, done_count, os.time() - started))
else
  print(string.format("stopped with %d of %d units done (%d primes so far)", done_count, table.getn(units), total))
end
