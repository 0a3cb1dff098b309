-- A work server for a distributed computation: it counts the primes below a
-- limit by splitting the range into work units, hands one unit at a time to
-- each client that asks over net frames, collects the results, re-issues the
-- units of clients that vanish, and reports progress once a second.
--
--   vokserver vokserver.lua [--port 7071] [--limit 2000000] [--unit 50000] [--pool 16]
--                           [--db host:port:user:database [--job NAME] [--lease 30]]
--
-- Without --db the job lives in this process (memory_job.lua). With --db it
-- lives in MariaDB (database_job.lua; password in VOK_DB_PASSWORD), and every
-- server started with the same --job shares it.
--
-- Protocol (one frame each): the client sends "GET"; the server answers
-- "WORK <unit> <first> <last>" or "DONE". The client answers a unit with
-- "RESULT <unit> <count>", which the server acknowledges with "OK".

io.stdout:setvbuf("line")   -- progress shows as it happens, also through a pipe

local LEASE_SECONDS = 30         -- a unit not answered within this time goes to another client
local QUIET_CLIENT_SECONDS = 120  -- a connected client silent this long is dropped

local function option(name, default)
  for i = 1, table.getn(arg) do
    if arg[i] == "--" .. name and arg[i + 1] then return arg[i + 1] end
  end
  return default
end

-- The directory of this script, where the job modules live: the script is
-- the last argument before the first option, relative to the executable's
-- directory unless absolute, and vokserver.lua there when none is named.
local function script_directory()
  local script = "vokserver.lua"
  for i = 1, table.getn(arg) do
    if string.sub(arg[i], 1, 1) == "-" then break end
    script = arg[i]
  end
  if string.sub(script, 1, 1) ~= "/" then script = EXEDIR .. script end
  local directory = string.gsub(script, "[^/]*$", "")
  return directory
end

local port = tonumber(option("port", 7071))
local started = os.time()
local ready = false      -- the job is open, and the server about to listen
local stopping = false

-- Stops the listening server once: a second SIGINT would end the process.
local function stop()
  if ready and not stopping then
    stopping = true
    raise(SIGINT)
  end
end

local function database_settings(text)
  local _, _, host, db_port, user, database = string.find(text, "^([^:]*):(%d+):([^:]*):(.+)$")
  if not host then return nil end
  return {host = host, port = tonumber(db_port), user = user, database = database,
          password = os.getenv("VOK_DB_PASSWORD")}
end

local settings = {
  limit = tonumber(option("limit", 2000000)),
  unit_size = tonumber(option("unit", 50000)),
  lease_seconds = tonumber(option("lease", LEASE_SECONDS)),
  stop = stop,
  stopping = function() return stopping end,
}

local job
local db_option = option("db", nil)
if db_option then
  settings.db = database_settings(db_option)
  settings.job = option("job", "primes-below-" .. settings.limit .. "-" .. started)
  if not settings.db or not string.find(settings.job, "^[%w_.-]+$") or string.len(settings.job) > 64
     or not settings.lease_seconds or settings.lease_seconds < 1 then
    print("usage: --db host:port:user:database --job NAME (letters, digits, _ . -; at most 64)"
          .. " --lease SECONDS (at least 1)")
    return
  end
  job = assert(loadfile(script_directory() .. "database_job.lua"))(settings)
  if not job.open() then
    print("database: " .. tostring(job.failure))
    return
  end
  print(string.format("%s job %s in %s as %s (lease %d s)", job.created and "created" or "joined",
                      job.name, settings.db.database, job.server, settings.lease_seconds))
else
  job = assert(loadfile(script_directory() .. "memory_job.lua"))(settings)
end

local function report(done, total)
  if job.failure then
    print("stopped: database: " .. job.failure)
  elseif done == job.units then
    print(string.format("primes below %d: %d (%d units in %d s)", job.limit, total, done, os.time() - started))
    if job.close then
      job.close(total)
      print(string.format("transactions run again: %d", job.retries))
    end
  else
    print(string.format("stopped with %d of %d units done (%d primes so far)", done, job.units, total))
  end
end

-- A job that another server already finished needs no listening.
if job.created == false then
  local done, total = job.progress()
  if done == job.units or job.failure then report(done, total) return end
end

ready = true

-- One client's conversation: runs on a connection thread of the pool.
function OnConnect(socket)
  net_Timeout(socket, QUIET_CLIENT_SECONDS)
  local holding = nil
  while true do
    local request = net_Recv(socket)
    if not request then break end                  -- the client has gone
    if request == "GET" then
      if holding then job.give_back(holding) end
      holding = not stopping and job.claim() or nil
      if not holding then net_Send(socket, "DONE") break end
      net_Send(socket, string.format("WORK %d %d %d", holding.number, holding.first, holding.last))
    else
      local _, _, n, count = string.find(request, "^RESULT (%d+) (%d+)$")
      n, count = tonumber(n), tonumber(count)
      -- Out of step, or more primes than the unit holds numbers: drop the client.
      if not holding or n ~= holding.number or count > holding.last - holding.first + 1 then break end
      if job.record(holding, count) then stop() end
      holding = nil
      net_Send(socket, "OK")
    end
  end
  if holding then job.give_back(holding) end
end

-- Progress, once a second, from a script thread of its own; it also sees the
-- job end when another server took the last answer.
local finished = false
create_thread(function()
  while not finished do
    sleep(1)
    if not finished then
      local done = job.progress()
      if done and not finished then
        print(string.format("progress: %d of %d units done", done, job.units))
        if done == job.units then stop() end
      end
    end
  end
end)

print(string.format("counting primes below %d in %d units on port %d", job.limit, job.units, port))
if net_Server(tonumber(option("pool", 16)), port, 0) == -1 then
  print("could not listen on port " .. port)
  return
end
finished = true
stopping = true
report(job.progress())
