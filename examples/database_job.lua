-- The prime-count job kept in MariaDB (or a Galera cluster of it), so that any
-- number of hubs, on any machines, share one job. Made by vokserver.lua from
-- the job's settings, it is a job store as memory_job.lua describes:
--
--   local job = require("database_job").new(settings)
--
-- settings: db (host, port, user, database, password), job (its name),
-- limit, unit_size, lease_seconds, quorum; stop() asks the server to stop,
-- stopping() tells whether it was asked. The connection
-- (database_connection.lua), the tables and the job's rows
-- (database_opening.lua), the thread that writes (database_writer.lua),
-- the transaction it runs (database_writes.lua), the leases
-- (database_leases.lua) and the units in hand (database_hand.lua) are
-- modules of their own.
--
-- Tables (created when missing):
--   prime_jobs         one row per job: its limit, unit size, number of units,
--                      quorum, and its total once finished
--   prime_job_units    one row per unit: its range, the hub whose lease holds
--                      it (until when, by the database's clock), and the
--                      agreed count once settled
--   prime_job_tickets  one row per hand-out: the ticket, its unit, the worker
--                      it went to, and that worker's answer
--   prime_job_hubs     one row per hub of a job: the units it settled, the
--                      primes in them, the disputes it opened less those it
--                      closed, so that progress is a sum over a few rows
--
-- No claim waits for the database. The hub leases open units ahead of its
-- workers' claims (as many as they asked for in the last few seconds; fewer
-- at a time near the end of the job), storing in the same commit the tickets
-- their hand-outs will carry, so that any hub of the job accepts an answer
-- from the moment its worker hears the ticket. A lease runs a few seconds
-- longer than a worker's, for the time a unit waits in hand. A hand-out comes
-- from memory; the worker's name, and for a unit that waited in hand longer
-- the renewal of its lease, follow in the next transaction, which the hub
-- does not wait for. An answer waits for its commit, shared with every answer
-- that came in meanwhile. A hub that dies loses no answer it took, and its
-- units go out again once their lease ends.

local new_ticket = require("ticket").new
local opening = require("database_opening")

local MOST_UNITS_PER_LEASE = 1000     -- units leased in one transaction...
local LEASE_SHARE = 32                -- ...and at most this fraction of the open ones, near the end
local WAIT_SECONDS = 2                -- what a worker is told to wait while every open unit is out
local LEASING_WAIT_SECONDS = 1        -- ...and while the hub leases more
local RENEWAL_SECONDS = 5             -- a hand-out's renewal may take this long to reach the database...
local RENEWAL_SHARE = 4               -- ...or this fraction of a short lease
local LONGEST_NAME = 256              -- bytes of a worker's name that are kept
local MOST_PRIMES = 2147483647        -- the largest count a unit's row can hold

local M = {}

function M.new(settings)
  local job = {name = settings.job, quorum = settings.quorum or 1}
  local link = require("database_connection").new(settings)
  local query, first_row, run = link.query, link.first_row, link.run
  local holding_turn = link.holding_turn

  local leases              -- the leases (database_leases.lua), once the job is open
  local write_all           -- the transaction (database_writes.lua), once the job is open
  local hand                -- the units in hand (database_hand.lua), once the job is open
  local writer              -- the thread that writes (database_writer.lua), once the job is open
  local refusal = nil       -- why the tables cannot hold the job (made by an earlier version)
  local seen = {}           -- worker name -> os.time() of its last claim
  local figures = {done = 0, total = 0, waiting = 0, disputed = 0, read_at = nil}
  local finished = false
  local all_out_at = nil    -- the second in which a lease found every open unit out
  local write_batch, lease_due  -- the writer's work (below)

  -------------------------------------------------------------- opening

  -- Units answered but not settled: only a quorum above 1 has them.
  local function units_waiting()
    if job.quorum == 1 then return 0 end
    return tonumber(first_row(string.format(
      "SELECT COUNT(DISTINCT t.unit) FROM prime_job_tickets t JOIN prime_job_units u "
      .. "ON u.job = t.job AND u.unit = t.unit WHERE t.job = '%s' AND t.primes IS NOT NULL AND u.answered = 0",
      job.name))[1])
  end

  local function read_figures()
    local row = first_row(string.format(
      "SELECT COALESCE(SUM(done), 0), COALESCE(SUM(primes), 0), COALESCE(SUM(disputed), 0) "
      .. "FROM prime_job_hubs WHERE job = '%s'", job.name))
    return {done = tonumber(row[1]), total = tonumber(row[2]), disputed = tonumber(row[3]), waiting = units_waiting()}
  end

  local function take_figures(read)
    figures.done, figures.total, figures.disputed = read.done, read.total, read.disputed
    figures.waiting = read.waiting
    figures.read_at = os.time()
    if figures.done == job.units then finished = true end
  end

  local function start_writing()
    local opened = {name = job.name, server = job.server, quorum = job.quorum, units = job.units,
                    lease_seconds = settings.lease_seconds}
    leases = require("database_leases").new(opened, link)
    write_all = require("database_writes").new(opened, link, leases)
    hand = require("database_hand").new(job.quorum)
    writer = require("database_writer").new(link, write_batch, lease_due)
    return true
  end

  -- Where the job lives, for the operator.
  local function whereabouts()
    return string.format("%s job %s in %s as %s (lease %d s)", job.created and "created" or "joined",
                         job.name, settings.db.database, job.server, settings.lease_seconds)
  end

  -- Creates the tables and the job when missing, or joins the job as it
  -- stands (database_opening.lua). True and where the job lives on success.
  function job.open()
    local ready = holding_turn(function()
      local opened, refused = opening.open(link, settings)
      if not opened then refusal = refused return false end
      job.created, job.server = opened.created, opened.server
      job.limit, job.unit_size, job.units, job.quorum = opened.limit, opened.unit_size, opened.units, opened.quorum
      local read = run(read_figures)
      if not read then return false end
      take_figures(read)
      return true
    end)
    return ready and start_writing(), ready and whereabouts() or nil
  end

  -------------------------------------------------------------- writing

  -- The last second in which a unit leased, or renewed, for `seconds` by a
  -- transaction begun in second `began` may be handed out: its lease then
  -- still holds for as long as the hand-out's renewal may take to reach the
  -- database. A renewal never shortens a lease.
  local function hand_out_deadline(entry, began, seconds)
    local margin = math.min(RENEWAL_SECONDS, math.floor(settings.lease_seconds / RENEWAL_SHARE))
    return math.max(entry.deadline or began, began + seconds - 1 - margin)
  end

  -- Units to lease now: what the claims of the last seconds want beyond the
  -- tickets in hand, at most a share of the open units (so that the last ones
  -- are spread over the hubs); none once a lease this second found every open
  -- unit out.
  local function lease_size(now)
    if finished or link.failure() or all_out_at == now then return 0 end
    local short = hand.short(now)
    if short == 0 then return 0 end
    local share = math.ceil((job.units - figures.done) / LEASE_SHARE)
    return math.max(1, math.min(short, MOST_UNITS_PER_LEASE, share))
  end

  local function give_up_on_uncounted(numbers)
    link.give_up(string.format("units %s%s of job %s are marked answered but hold no count (changed outside "
                               .. "vokserver?): set answered = 0 on them to have them counted",
                               table.concat(numbers, ", "), table.getn(numbers) == 10 and " and more" or "", job.name))
  end

  local function take_lease(lease, began)
    for _, entry in ipairs(lease.entries) do
      -- until renew_after a hand-out leaves a whole lease
      hand.take(entry, hand_out_deadline(entry, began, leases.seconds), began + leases.in_hand_seconds - 1)
    end
    if lease.entries[1] then all_out_at = nil return end
    all_out_at = os.time()
    if lease.open then return end
    local uncounted = leases.answered_without_count()
    if uncounted[1] then give_up_on_uncounted(uncounted) else finished = true end
  end

  local function let_go_units(numbers)
    for number in pairs(numbers) do
      local entry = hand.held(number)
      if entry then hand.let_go(entry) end
    end
  end

  local function apply(ops, outcome, began)
    for _, op in ipairs(ops.issue) do
      if op.renew and outcome.renewed[op.number] then
        hand.extend(op.entry, hand_out_deadline(op.entry, began, settings.lease_seconds))
      elseif op.renew then
        hand.let_go(op.entry)
      end
    end
    for i, op in ipairs(ops.answer) do op.accepted = outcome.verdicts[i] end
    let_go_units(outcome.decided)
    let_go_units(outcome.released)
    for _, op in ipairs(ops.revoke) do
      if op.new_ticket then hand.restore(op.entry, op.new_ticket) end
    end
    figures.done = figures.done + outcome.done
    figures.total = figures.total + outcome.total
    figures.disputed = figures.disputed + outcome.disputed
    if outcome.finished then finished = true end
    if outcome.lease then take_lease(outcome.lease, began) end
  end

  -- One transaction for what the hub's threads queued, with a lease where one is due.
  function write_batch(batch)
    local ops = {issue = {}, revoke = {}, answer = {}}
    for _, op in ipairs(batch) do table.insert(ops[op.kind], op) end
    local began = os.time()
    local size = lease_size(began)
    local outcome = run(function() return write_all(ops, size, figures.done) end)
    if outcome then apply(ops, outcome, began) end
  end

  function lease_due() return lease_size(os.time()) > 0 end

  -------------------------------------------------------------- handing out

  -- A unit for the worker: {number, first, last, ticket}; or nil and the
  -- seconds to wait while the hub has none in hand; or nil once the job is
  -- finished. Nothing here waits for the database.
  function job.claim(worker)
    worker = string.sub(worker or "", 1, LONGEST_NAME)
    local now = os.time()
    seen[worker] = now
    if finished then return nil end
    if link.failure() then return nil, WAIT_SECONDS end
    hand.claimed(now)
    local entry, ticket = hand.pick(worker, now)
    if lease_due() then writer.rouse() end
    if not entry then return nil, all_out_at and WAIT_SECONDS or LEASING_WAIT_SECONDS end
    writer.queue({kind = "issue", entry = entry, number = entry.number, ticket = ticket, worker = worker,
                  renew = now > entry.renew_after})
    return {number = entry.number, first = entry.first, last = entry.last, ticket = ticket}
  end

  -- The holder gave the unit up: its ticket no longer counts, and the unit
  -- goes out again, with a new ticket, once that is written.
  function job.give_back(unit)
    local op = {kind = "revoke", number = unit.number, ticket = unit.ticket}
    local entry = hand.held(unit.number)
    if entry then
      hand.given_back(entry)
      op.entry, op.new_ticket = entry, new_ticket()
    end
    writer.queue(op)
  end

  local function plausible(number, count, ticket)
    return type(ticket) == "string" and string.find(ticket, "^%x+$") and string.len(ticket) <= 64
      and number == math.floor(number) and number >= 1 and number <= job.units
      and count == math.floor(count) and count >= 0 and count <= MOST_PRIMES
  end

  -- Records a worker's answer, once committed: accepted when its ticket was
  -- issued for that unit, not given back and not answered already (a result
  -- sent again is refused and changes nothing), and, when the worker is named,
  -- issued to it; and whether the job is finished.
  function job.record(number, count, ticket, worker)
    number, count = tonumber(number), tonumber(count)
    if not (number and count and plausible(number, count, ticket)) then return false, finished end
    local op = writer.commit({kind = "answer", number = number, count = count, ticket = string.lower(ticket),
                              worker = worker and string.sub(worker, 1, LONGEST_NAME)})
    return op.accepted == true, finished
  end

  -------------------------------------------------------------- progress and the end

  local function workers_seen(now)
    local workers = 0
    for name, time in pairs(seen) do
      if now - time > settings.lease_seconds then seen[name] = nil else workers = workers + 1 end
    end
    return workers
  end

  -- The job's figures, read from the database at most once a second: units
  -- settled, the primes in them and units in dispute over every hub; units
  -- out and workers seen within a lease by this hub.
  function job.progress()
    local now = os.time()
    if figures.read_at ~= now and not link.failure() then
      local read = holding_turn(function() return run(read_figures) end)
      if read then take_figures(read) end
    end
    return {done = figures.done, total = figures.total, out = hand.out(now), waiting = figures.waiting,
            disputed = figures.disputed, workers = workers_seen(now)}
  end

  -- Notes the total of a finished job in its row (the first hub to do so).
  function job.close(total)
    holding_turn(function()
      return run(function()
        return query(string.format(
          "UPDATE prime_jobs SET total = %d, finished_at = NOW() WHERE job = '%s' AND total IS NULL",
          total, job.name))
      end)
    end)
  end

  -- Why the job cannot go on, or nil.
  function job.failure() return refusal or link.failure() end

  function job.retries() return link.retries() end

  return job
end

return M
