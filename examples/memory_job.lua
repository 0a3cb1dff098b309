-- The prime-count job kept in this server's memory: it lives and dies with
-- the process.
--
-- Both job stores (this one and database_job.lua) make, from the job's
-- settings (limit, unit_size, lease_seconds, quorum; the database store also
-- db, job, stop, stopping), a job object with exactly this interface, which
-- vokserver.lua drives without knowing which store it has:
--
--   local job = require("memory_job").new(settings)   -- or require("database_job").new(settings)
--   job.open()         -> true, line              -- ready; line tells the operator where the job lives
--                                                 --   (nil: nothing to tell)
--                      -> false                   -- it cannot go on: job.failure() says why
--   job.name                                      -- text, the job's label in the metrics
--   job.units, job.limit, job.quorum              -- numbers, once open (a joined job's own)
--   job.created                                   -- once open: true when this server made the job, false
--                                                 --   when it joined one (which may be finished already)
--   job.claim(worker)  -> unit                    -- unit = {number=, first=, last=, ticket=} ; ticket: hex text
--                                                 --   of >= 64 bits from the system's random source (ticket.lua)
--                      -> nil, seconds            -- nothing to hand out now, job not finished: the worker WAITs that long
--                      -> nil                     -- the job is finished: DONE
--                      (never hands a unit to a worker name that already answered it or holds it)
--   job.give_back(unit)                           -- the holder gave it up (a GET on the same conversation while
--                                                 --   it still held it): open again at once, its ticket no longer counts
--   job.record(number, count, ticket, worker) -> accepted, finished
--                                                 -- accepted false = REJECTED (unknown/forged/cross-unit ticket; a
--                                                 --   replay of an already counted ticket also changes nothing);
--                                                 --   finished true when this answer completed the job; the worker
--                                                 --   that counts is the one the ticket was issued to; a worker
--                                                 --   name given (proven by TLS) must be that one, or REJECTED
--   job.progress()     -> p                       -- p = {done=, total=, out=, waiting=, disputed=, workers=} ;
--                                                 --   waiting = units answered but not yet settled (a quorum
--                                                 --   wants more answers); workers = names seen within the
--                                                 --   last lease period; cost independent of job size
--   job.failure()      -> nil | text              -- why the store gave up on the job, one line (the database
--                                                 --   store: what the database said)
--   job.close(total)                              -- the job is finished with this total: note it where it lives
--   job.retries()      -> n | nil                 -- transactions run again; nil for a store that runs none
--
-- Here open() says nothing, failure() is always nil, close() has nothing to
-- note, retries() is nil, and the job is always created.
--
-- A unit counts once `quorum` answers from different worker names agree. A
-- unit is held by its lease: one not answered within lease_seconds goes out
-- again, and a late answer on its ticket still counts while the unit is open.
-- Nothing is made per unit before it is first handed out, so start-up and
-- progress cost the same for any number of units.
--
-- Only the thread that holds the interpreter lock runs Lua, and nothing
-- below blocks between reading and updating the tables, so no further
-- locking is needed.

local expiry_queue = require("expiry_queue")
local new_ticket = require("ticket").new

local MAX_WAIT_SECONDS = 2   -- a unit may open again (given back, disputed) before any lease ends
local SKIP_LIMIT = 32        -- open units a claim looks past (the asker answered or holds them)

local M = {}

function M.new(settings)
  local size, quorum, lease_seconds = settings.unit_size, settings.quorum, settings.lease_seconds
  local job = {name = "primes-below-" .. settings.limit, limit = settings.limit,
               units = math.ceil(settings.limit / size), quorum = quorum, created = true}

  local SETTLED = {}          -- what units[n] becomes once the unit counts
  local units = {}            -- n -> {holders = {name}, answers = {name -> count}, agree = {count -> names},
                              --       held, best agreement, counts: distinct ones}, from its first hand-out on
  local next_fresh = 1        -- the lowest unit never handed out
  local open = {}             -- units that want another holder, in order: open[head .. tail]
  local head, tail = 1, 0
  local queued = {}           -- n -> true while n is in `open`
  local tickets = {}          -- ticket -> {number, worker, expires, live}: issued, not answered or given back
  local done, total, out, waiting, disputed = 0, 0, 0, 0, 0
  local seen = {}             -- worker name -> when it last asked or answered

  local function wanted(n)
    local unit = units[n]
    return not unit or (unit ~= SETTLED and unit.held + unit.best < quorum)
  end

  local function eligible(n, worker)
    local unit = units[n]
    return not unit or (unit ~= SETTLED and not unit.holders[worker] and unit.answers[worker] == nil)
  end

  local function reopen(n)
    if queued[n] or not wanted(n) then return end
    tail = tail + 1
    open[tail] = n
    queued[n] = true
  end

  -- A live lease ends without an answer: the unit may go out again.
  local function release(lease)
    lease.live = false
    out = out - 1
    local unit = units[lease.number]
    if unit == SETTLED then return end
    unit.held = unit.held - 1
    unit.holders[lease.worker] = nil
    reopen(lease.number)
  end

  local leases = expiry_queue.new(release)   -- the leases in the order issued, which is the order they end

  -- The first open unit `worker` may take, looking past at most SKIP_LIMIT it may not.
  local function take_open(worker)
    local skipped, found = {}, nil
    while head <= tail and table.getn(skipped) < SKIP_LIMIT do
      local n = open[head]
      open[head], queued[n] = nil, nil
      head = head + 1
      if wanted(n) then
        if eligible(n, worker) then found = n break end
        table.insert(skipped, n)
      end
    end
    for i = table.getn(skipped), 1, -1 do
      head = head - 1
      open[head], queued[skipped[i]] = skipped[i], true
    end
    return found
  end

  local function take_fresh()
    if next_fresh > job.units then return nil end
    next_fresh = next_fresh + 1
    return next_fresh - 1
  end

  local function wait_seconds(now)
    local oldest = leases.oldest()
    local soonest = oldest and oldest.expires - now or 1
    return math.max(1, math.min(soonest, MAX_WAIT_SECONDS))
  end

  local function hand_out(n, worker, now)
    local unit = units[n] or {holders = {}, answers = {}, agree = {}, held = 0, best = 0, counts = 0}
    units[n] = unit
    unit.held = unit.held + 1
    unit.holders[worker] = true
    out = out + 1
    local lease = {number = n, worker = worker, expires = now + lease_seconds, live = true}
    local ticket = new_ticket()
    tickets[ticket] = lease
    leases.add(lease)
    reopen(n)   -- with a quorum above 1 it wants more holders at once
    local first = (n - 1) * size
    return {number = n, first = first, last = math.min(first + size, job.limit) - 1, ticket = ticket}
  end

  function job.claim(worker)
    local now = os.time()
    seen[worker] = now
    leases.expire(now)
    if done == job.units then return nil end
    local n = take_open(worker) or take_fresh()
    if not n then return nil, wait_seconds(now) end
    return hand_out(n, worker, now)
  end

  function job.give_back(unit)
    local lease = tickets[unit.ticket]
    if not lease then return end
    tickets[unit.ticket] = nil
    if lease.live then release(lease) end
  end

  local function settle(n, count)
    if units[n].counts > 1 then disputed = disputed - 1 end
    waiting = waiting - 1
    units[n] = SETTLED
    done = done + 1
    total = total + count
  end

  -- Adds one worker's answer to an open unit; a unit is in dispute from its
  -- second distinct count until it counts.
  local function add_answer(n, unit, worker, count)
    if next(unit.answers) == nil then waiting = waiting + 1 end
    unit.answers[worker] = count
    local agreeing = (unit.agree[count] or 0) + 1
    unit.agree[count] = agreeing
    unit.best = math.max(unit.best, agreeing)
    if agreeing == 1 then
      unit.counts = unit.counts + 1
      if unit.counts == 2 then disputed = disputed + 1 end
    end
    if agreeing >= quorum then return settle(n, count) end
    reopen(n)
  end

  function job.record(number, count, ticket, worker)
    local lease = tickets[ticket]
    if not lease or lease.number ~= number or (worker and worker ~= lease.worker) then return false, false end
    tickets[ticket] = nil
    seen[lease.worker] = os.time()
    if lease.live then release(lease) end
    local unit = units[number]
    if unit ~= SETTLED and unit.answers[lease.worker] == nil then
      add_answer(number, unit, lease.worker, count)
      return true, units[number] == SETTLED and done == job.units
    end
    return true, false
  end

  function job.progress()
    local now = os.time()
    leases.expire(now)
    local workers = 0
    for name, last in pairs(seen) do
      if now - last <= lease_seconds then workers = workers + 1 else seen[name] = nil end
    end
    return {done = done, total = total, out = out, waiting = waiting, disputed = disputed, workers = workers}
  end

  function job.open() return true end
  function job.failure() return nil end
  function job.close() end
  function job.retries() return nil end

  return job
end

return M
