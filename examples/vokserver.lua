-- A work server for a distributed computation: it counts the primes below a
-- limit by splitting the range into work units, hands them to the workers
-- that ask over net frames, counts a unit once enough workers agree on it,
-- sends out again the units whose lease runs out, and reports progress once
-- a second.
--
--   vokserver vokserver.lua [--port 7071] [--limit 2000000] [--unit 50000] [--pool N]
--                           [--lease 30] [--quorum 1] [--metrics FILE]
--                           [--db host:port:user:database [--job NAME]] [--tls DIR]
--
-- Without --db the job lives in this process (memory_job.lua). With --db it
-- lives in MariaDB (database_job.lua; password in VOK_DB_PASSWORD), and every
-- server started with the same --job shares it.
--
-- With --tls DIR it serves over TLS with DIR/server.crt and DIR/server.key
-- and takes only workers whose certificate DIR/ca.crt signed; a worker's
-- identity is then its certificate's name, not the one it claims in GET, and
-- a RESULT counts only from the worker its ticket was issued to.
--
-- The pool defaults to 16 threads, 128 with --db: there each answer keeps its
-- thread until the commit that stores it, and more threads let more answers
-- share a commit.
--
-- Protocol (one frame each; the README says it in full):
--   GET [name]                      -> WORK <unit> <first> <last> <ticket> | WAIT <seconds> | DONE
--   RESULT <unit> <count> <ticket>  -> OK | REJECTED
-- A conversation may carry any number of requests, up to its bounds below.

io.stdout:setvbuf("line")   -- progress shows as it happens, also through a pipe

local LEASE_SECONDS = 30               -- a unit not answered within this time goes out again
local QUIET_CONVERSATION_SECONDS = 5   -- a conversation silent this long is dropped
local CONVERSATION_REQUESTS = 100      -- a conversation ends after this many requests ...
local CONVERSATION_SECONDS = 60        -- ... or this long, so that none holds a pool thread for ever
local CONVERSATIONS_PER_ADDRESS = 4    -- one address's further connections wait for its conversations
local MAX_NAME_LENGTH = 64
local DONE_LINGER_SECONDS = 10         -- a finished job goes on answering DONE this long at most,
                                       -- until every worker seen lately has heard it
local HOLDING_WAIT_SECONDS = 5         -- a worker, or address, holding its most units waits this long
local POOL = 16                        -- threads serving conversations, for a job in memory
local DATABASE_POOL = 128              -- ... for a job in MariaDB, whose answers wait for their commit

local option = require("options").get

local port = tonumber(option("port", 7071))
local started = os.time()

-- Stops the listening server, unless a stop is already under way: a second
-- SIGINT would end the process.
local function stop()
  if not net_StopRequested() then raise(SIGINT) end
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
  quorum = tonumber(option("quorum", 1)),
  stop = stop,
  stopping = net_StopRequested,
}

local function whole(n, least) return n and n >= least and math.floor(n) == n end
if not (whole(settings.limit, 1) and whole(settings.unit_size, 1) and whole(settings.lease_seconds, 1)
        and whole(settings.quorum, 1)) then
  print("usage: --limit, --unit, --lease SECONDS and --quorum N are whole numbers of at least 1")
  return
end

local tls = option("tls", nil)
if tls then
  local ok, reason = net_TLS{certificate = tls .. "/server.crt", key = tls .. "/server.key", ca = tls .. "/ca.crt"}
  if not ok then print("tls: " .. tostring(reason)) return end
end

local store = "memory_job"
local db_option = option("db", nil)
if db_option then
  settings.db = database_settings(db_option)
  settings.job = option("job", "primes-below-" .. settings.limit .. "-" .. started)
  if not settings.db or not string.find(settings.job, "^[%w_.-]+$") or string.len(settings.job) > 64 then
    print("usage: --db host:port:user:database --job NAME (letters, digits, _ . -; at most 64)")
    return
  end
  store = "database_job"
end

local job = require(store).new(settings)
local opened, whereabouts = job.open()
if not opened then
  print("database: " .. tostring(job.failure()))
  return
end
if whereabouts then print(whereabouts) end

local show_progress = require("progress").new(job.name, job.units, option("metrics", nil))
local holdings = require("holdings").new(settings.lease_seconds)

local function report(p)
  local failure = job.failure()
  if failure then
    print("stopped: database: " .. failure)
  elseif p.done == job.units then
    print(string.format("primes below %d: %d (%d units in %d s)", job.limit, p.total, p.done, os.time() - started))
    job.close(p.total)
    local retries = job.retries()
    if retries then print(string.format("transactions run again: %d", retries)) end
  else
    print(string.format("stopped with %d of %d units done (%d primes so far)", p.done, job.units, p.total))
  end
end

-- A job that another server already finished needs no listening, and a stop
-- that came while the job was opened is carried out before it.
if not job.created or net_StopRequested() then
  local p = job.progress()
  if p and (p.done == job.units or job.failure() or net_StopRequested()) then report(p) return end
end

-- No range of numbers holds more primes than half its width plus one (2 and
-- the odd numbers); the widest unit is at most (limit - 1) / (units - 1) wide.
local widest_unit = job.units > 1 and math.floor((job.limit - 1) / (job.units - 1)) or job.limit
local most_primes = math.floor(widest_unit / 2) + 1

local asked = {}           -- worker name -> when it last asked for work, until it hears DONE or a lease passes
local finished_at = nil    -- when this server saw the job finished

-- Stops the server once the job is finished and every worker that asked
-- within a lease period has heard DONE, or after DONE_LINGER_SECONDS: a
-- worker waiting to ask again learns that the job is done, rather than
-- finding the server gone.
local function job_finished()
  local now = os.time()
  finished_at = finished_at or now
  local waiting = false
  for _, last in pairs(asked) do
    if now - last <= settings.lease_seconds then waiting = true break end
  end
  if not waiting or now - finished_at >= DONE_LINGER_SECONDS then stop() end
end

local function answer_get(conversation)
  if conversation.holding then
    holdings.drop(conversation.holding.ticket)
    job.give_back(conversation.holding)
    conversation.holding = nil
  end
  local name, address = conversation.name, conversation.address
  local holder = not conversation.anonymous and name or nil   -- callers without a name: their address's share only
  local unit, wait
  if holdings.full(holder, address) then
    wait = HOLDING_WAIT_SECONDS
  elseif not net_StopRequested() then
    unit, wait = job.claim(name)
  end
  asked[name] = (unit or wait) and os.time() or nil
  if unit then
    holdings.add(unit.ticket, holder, address)
    conversation.holding = unit
    return string.format("WORK %d %d %d %s", unit.number, unit.first, unit.last, unit.ticket)
  end
  return wait and string.format("WAIT %d", wait) or "DONE"
end

local function answer_result(conversation, n, count, ticket)
  n, count = tonumber(n), tonumber(count)
  local holding = conversation.holding
  if holding and holding.number == n and holding.ticket == ticket then conversation.holding = nil end
  holdings.drop(ticket)
  if ticket == "" or n < 1 or n > job.units or count > most_primes then return "REJECTED" end
  local accepted, finished = job.record(n, count, ticket, conversation.peer)
  if finished then job_finished() end
  return accepted and "OK" or "REJECTED"
end

-- The reply to one request, or nil for one that is not of the protocol.
local function answer(conversation, request)
  local _
  local name = request == "GET" and "" or nil
  if not name then _, _, name = string.find(request, "^GET (.+)$") end
  if name then
    if name ~= "" and (string.len(name) > MAX_NAME_LENGTH or string.find(name, "[^%w_.:@-]")) then return nil end
    local anonymous = false
    if conversation.peer then
      name = conversation.peer   -- proven by certificate; the claimed name is ignored
    elseif name == "" and not conversation.name then
      name = "anonymous@" .. conversation.address   -- the callers without a name at one address are one worker
      anonymous = true
    end
    if name ~= "" then conversation.name, conversation.anonymous = name, anonymous end
    return answer_get(conversation)
  end
  local _, _, n, count, ticket = string.find(request, "^RESULT (%d+) (%d+) ?(%x*)$")
  if n then return answer_result(conversation, n, count, ticket) end
  return nil
end

-- One conversation: runs on a connection thread of the pool. A unit it was
-- handed stays leased when it ends: the worker answers on a later one.
function OnConnect(socket)
  net_Timeout(socket, QUIET_CONVERSATION_SECONDS)
  local conversation = {peer = net_PeerName(socket),   -- nil without TLS
                        address = net_PeerAddress(socket) or "unknown"}
  if tls and not conversation.peer then return end     -- a certificate without a name proves no one
  local ends = os.time() + CONVERSATION_SECONDS
  for _ = 1, CONVERSATION_REQUESTS do
    local request = net_Recv(socket)
    local reply = request and answer(conversation, request)
    if not reply or not net_Send(socket, reply) or os.time() >= ends then break end
  end
end

-- Names that have not asked within a lease are forgotten: they heard DONE,
-- or went away.
local function forget_quiet_workers()
  local now = os.time()
  for name, last in pairs(asked) do
    if now - last > settings.lease_seconds then asked[name] = nil end
  end
end

-- Says so, each time it begins, when units wait for answers that too few
-- workers are there to give.
local quorum_short = false
local function warn_when_quorum_short(p)
  local short = job.quorum > 1 and p.workers < job.quorum and p.waiting > 0
  if short and not quorum_short then
    print(string.format("warning: a unit counts once %d workers agree, but %d were seen within a lease: "
                        .. "%d units wait for another worker's answer", job.quorum, p.workers, p.waiting))
  end
  quorum_short = short
end

-- Progress, once a second, from a script thread of its own; it also sees the
-- job end when another server took the last answer.
local finished = false
create_thread(function()
  while not finished do
    sleep(1)
    local p = not finished and job.progress()
    if p and not finished then
      p.pool = net_ServerFigures()
      warn_when_quorum_short(p)   -- before the figures that show it go out
      show_progress(p)
      forget_quiet_workers()
      if p.done == job.units then job_finished() end
    end
  end
end)

print(string.format("counting primes below %d in %d units on port %d", job.limit, job.units, port))
net_AddressLimit(CONVERSATIONS_PER_ADDRESS)
if net_Server(tonumber(option("pool", settings.db and DATABASE_POOL or POOL)), port) == -1 then
  print("could not listen on port " .. port)
  return
end
finished = true
report(job.progress())
