-- The prime-count job kept in MariaDB (or a Galera cluster of it), so that any
-- number of hubs, on any machines, share one job. Loaded by vokserver.lua,
-- which passes the settings and gets back the job object its protocol code
-- drives; the connection (database_connection.lua) and the transaction that
-- writes queued work (database_writes.lua) are loaded from the same directory.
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
-- A hub leases a batch of open units in one transaction and hands them out
-- from memory (fewer at a time near the end of the job); each hand-out
-- renews the unit's lease and stores its ticket before the worker hears of
-- it, so that any hub of the job accepts the answer. Hand-outs, answers and
-- give-backs queue behind the job's one connection and are committed
-- together. A hub that dies holding a batch delays those units by one lease.

local settings = ...

local UNIT_ROWS_PER_INSERT = 500
local MOST_UNITS_PER_LEASE = 64       -- units leased in one transaction...
local LEASE_SHARE = 32                -- ...and at most this fraction of the open ones, near the end
local LEASES_PER_CLAIM = 3            -- batches one claim may lease before it answers WAIT
local WAIT_SECONDS = 2                -- what a worker is told to wait while every open unit is out
local LONGEST_NAME = 256              -- bytes of a worker's name that are kept
local MOST_PRIMES = 2147483647        -- the largest count a unit's row can hold

local job = {name = settings.job, retries = 0, quorum = settings.quorum or 1}
local directory = settings.directory or ""
local new_ticket = assert(loadfile(directory .. "ticket.lua"))()
local link = assert(loadfile(directory .. "database_connection.lua"))(settings, job)
local query, select_rows, first_row, run, list = link.query, link.select_rows, link.first_row, link.run, link.list
local holding_turn = link.holding_turn

local held = {}          -- unit number -> entry leased to this hub: {number, first, last,
                         --   wanted (hand-outs still to make), names, outstanding, deadline}
local hand = {}          -- the entries with hand-outs still to make, oldest first
local seen = {}          -- worker name -> os.time() of its last claim
local figures = {done = 0, total = 0, waiting = 0, disputed = 0, read_at = nil}
local finished = false

local SCHEMA = {
  [[CREATE TABLE IF NOT EXISTS prime_jobs (
      job VARCHAR(64) NOT NULL PRIMARY KEY,
      limit_number BIGINT NOT NULL, unit_size BIGINT NOT NULL, units INT NOT NULL,
      quorum INT NOT NULL DEFAULT 1,
      total BIGINT NULL,
      created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, finished_at DATETIME NULL) ENGINE=InnoDB]],
  [[CREATE TABLE IF NOT EXISTS prime_job_units (
      job VARCHAR(64) NOT NULL, unit INT NOT NULL,
      first_number BIGINT NOT NULL, last_number BIGINT NOT NULL,
      answered TINYINT NOT NULL DEFAULT 0, disputed TINYINT NOT NULL DEFAULT 0,
      leased_by VARCHAR(100) NULL, lease_until DATETIME(3) NULL,
      primes INT NULL, answered_by VARCHAR(100) NULL,
      PRIMARY KEY (job, unit), KEY open_units (job, answered, unit)) ENGINE=InnoDB]],
  [[CREATE TABLE IF NOT EXISTS prime_job_tickets (
      ticket VARCHAR(64) NOT NULL PRIMARY KEY,
      job VARCHAR(64) NOT NULL, unit INT NOT NULL,
      worker VARBINARY(256) NOT NULL, hub VARCHAR(100) NOT NULL,
      issued_at DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
      primes INT NULL, revoked TINYINT NOT NULL DEFAULT 0,
      KEY unit_tickets (job, unit)) ENGINE=InnoDB]],
  [[CREATE TABLE IF NOT EXISTS prime_job_hubs (
      job VARCHAR(64) NOT NULL, hub VARCHAR(100) NOT NULL,
      done INT NOT NULL DEFAULT 0, primes BIGINT NOT NULL DEFAULT 0, disputed INT NOT NULL DEFAULT 0,
      PRIMARY KEY (job, hub)) ENGINE=InnoDB]],
}

local EARLIER_VERSION = "the tables prime_jobs and prime_job_units in " .. tostring(settings.db.database)
  .. " were written by an earlier version of database_job.lua, which kept no tickets:"
  .. " finish their jobs with that version, or move the tables aside"
  .. " (RENAME TABLE prime_jobs TO prime_jobs_old, prime_job_units TO prime_job_units_old)"
  .. " and start again"

---------------------------------------------------------------- opening

local function written_by_earlier_version()
  local rows = select_rows([[
    SELECT TABLE_NAME, SUM(COLUMN_NAME IN ('answered', 'quorum')) FROM information_schema.COLUMNS
    WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN ('prime_jobs', 'prime_job_units')
    GROUP BY TABLE_NAME]])
  for _, row in ipairs(rows) do
    if tonumber(row[2]) == 0 then return true end
  end
  return false
end

local function unit_rows(limit, unit_size, from, to)
  local rows = {}
  for n = from, to do
    local first = (n - 1) * unit_size
    table.insert(rows, string.format("('%s', %d, %d, %d)", job.name, n, first,
                                     math.min(first + unit_size, limit) - 1))
  end
  return table.concat(rows, ",")
end

local function create_job(limit, unit_size)
  local units = math.ceil(limit / unit_size)
  local created = query(string.format(
    "INSERT IGNORE INTO prime_jobs (job, limit_number, unit_size, units, quorum) VALUES ('%s', %d, %d, %d, %d)",
    job.name, limit, unit_size, units, job.quorum))
  if created ~= 1 then return false end
  for from = 1, units, UNIT_ROWS_PER_INSERT do
    query("INSERT INTO prime_job_units (job, unit, first_number, last_number) VALUES "
          .. unit_rows(limit, unit_size, from, math.min(from + UNIT_ROWS_PER_INSERT - 1, units)))
  end
  return true
end

local function open_job()
  local created = create_job(settings.limit, settings.unit_size)
  local stored = first_row(string.format(
    "SELECT limit_number, unit_size, units, quorum, UUID() FROM prime_jobs WHERE job = '%s'", job.name))
  query(string.format("INSERT IGNORE INTO prime_job_hubs (job, hub) VALUES ('%s', '%s')", job.name, stored[5]))
  return {created = created, stored = stored}
end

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

-- Creates the tables and the job when missing, or joins the job as it
-- stands (its own limit, unit size and quorum then hold). True on success.
function job.open()
  return holding_turn(function()
    local earlier = run(written_by_earlier_version)
    if earlier == nil then return false end
    if earlier then job.failure = EARLIER_VERSION return false end
    for _, statement in ipairs(SCHEMA) do
      if not run(function() return query(statement) end) then return false end
    end
    local opened = run(open_job)
    if not opened then return false end
    local row = opened.stored
    job.created = opened.created
    job.limit, job.unit_size, job.units = tonumber(row[1]), tonumber(row[2]), tonumber(row[3])
    job.quorum, job.server = tonumber(row[4]), row[5]   -- this hub's name in leases and answers
    local read = run(read_figures)
    if not read then return false end
    take_figures(read)
    return true
  end)
end

---------------------------------------------------------------- leasing a batch

local function lease_size(done)
  local open = job.units - done
  return math.max(1, math.min(MOST_UNITS_PER_LEASE, math.ceil(open / LEASE_SHARE)))
end

local function first_open_unit()
  return first_row(string.format(
    "SELECT unit FROM prime_job_units WHERE job = '%s' AND answered = 0 LIMIT 1", job.name))
end

-- Takes open units whose lease ran out or was never given, with the names
-- and answers already on their tickets (a unit never goes to a name twice).
local function lease_batch(size)
  local rows = select_rows(string.format([[
    SELECT unit, first_number, last_number FROM prime_job_units
    WHERE job = '%s' AND answered = 0 AND (lease_until IS NULL OR lease_until < NOW(3))
    ORDER BY unit LIMIT %d FOR UPDATE SKIP LOCKED]], job.name, size))
  if table.getn(rows) == 0 then return {rows = rows, open = first_open_unit() ~= nil} end
  local numbers = {}
  for i, row in ipairs(rows) do numbers[i] = tonumber(row[1]) end
  query(string.format(
    "UPDATE prime_job_units SET leased_by = '%s', lease_until = NOW(3) + INTERVAL %d SECOND "
    .. "WHERE job = '%s' AND unit IN (%s)", job.server, settings.lease_seconds, job.name, list(numbers)))
  local tickets = {}
  if job.quorum > 1 then
    tickets = select_rows(string.format(
      "SELECT unit, worker, primes FROM prime_job_tickets WHERE job = '%s' AND unit IN (%s)",
      job.name, list(numbers)))
  end
  return {rows = rows, tickets = tickets}
end

local function largest_group(groups)
  local largest = 0
  for _, size in pairs(groups) do largest = math.max(largest, size) end
  return largest
end

local function hold(batch)
  local deadline = os.time() + settings.lease_seconds - 1
  local entries = {}
  for _, row in ipairs(batch.rows) do
    local entry = {number = tonumber(row[1]), first = tonumber(row[2]), last = tonumber(row[3]),
                   names = {}, groups = {}, outstanding = 0, deadline = deadline}
    entries[entry.number] = entry
  end
  for _, ticket in ipairs(batch.tickets) do
    local entry = entries[tonumber(ticket[1])]
    entry.names[ticket[2]] = true
    local count = ticket[3] and tonumber(ticket[3])
    if count then entry.groups[count] = (entry.groups[count] or 0) + 1 end
  end
  for _, row in ipairs(batch.rows) do
    local entry = entries[tonumber(row[1])]
    entry.wanted = job.quorum - largest_group(entry.groups)
    held[entry.number] = entry
    entry.in_hand = true
    table.insert(hand, entry)
  end
end

local function let_go(entry)
  entry.gone = true
  if held[entry.number] == entry then held[entry.number] = nil end
end

local write_all = assert(loadfile(directory .. "database_writes.lua"))(settings, job, link, figures, first_open_unit)

local function sorted_keys(map)
  local keys = {}
  for key in pairs(map) do table.insert(keys, key) end
  table.sort(keys)
  return keys
end

local function apply(ops, outcome)
  for i, op in ipairs(ops.issue) do op.granted = outcome.granted[i] end
  for i, op in ipairs(ops.answer) do op.accepted = outcome.verdicts[i] end
  for _, number in ipairs(sorted_keys(outcome.decided)) do
    print(string.format("unit %d counted: %d primes", number, outcome.decided[number]))
    if held[number] then let_go(held[number]) end
  end
  for number in pairs(outcome.released) do
    if held[number] then let_go(held[number]) end
  end
  figures.done = figures.done + outcome.done
  figures.total = figures.total + outcome.total
  figures.disputed = figures.disputed + outcome.disputed
  if outcome.finished then finished = true end
end

local function write_batch(batch)
  local ops = {revoke = {}, answer = {}, issue = {}}
  for _, op in ipairs(batch) do table.insert(ops[op.kind], op) end
  local outcome = run(function() return write_all(ops) end)
  if outcome then apply(ops, outcome) end
end

-- Queues a write; returns it once committed, with its outcome.
local function submit(op) return link.submit(op, write_batch) end

---------------------------------------------------------------- handing out

-- The first entry in hand that may go to this worker, taken out of the hand
-- when it has no hand-outs left; entries whose lease ran out are let go.
local function pick(worker)
  local now, i = os.time(), 1
  while hand[i] do
    local entry = hand[i]
    if entry.gone or entry.wanted <= 0 or now > entry.deadline then
      if now > entry.deadline then let_go(entry) end
      entry.in_hand = false
      table.remove(hand, i)
    elseif job.quorum == 1 or not entry.names[worker] then
      return entry
    else
      i = i + 1
    end
  end
  return nil
end

-- Hands the entry's unit to the worker: the unit's lease is renewed and its
-- ticket stored before the worker hears of it. Nil when the lease was lost.
local function hand_out(entry, worker)
  entry.wanted = entry.wanted - 1
  entry.outstanding = entry.outstanding + 1
  entry.names[worker] = true
  local op = submit({kind = "issue", number = entry.number, worker = worker, ticket = new_ticket()})
  if not op.granted then
    if not job.failure then let_go(entry) end
    return nil
  end
  entry.deadline = os.time() + settings.lease_seconds - 1
  return {number = entry.number, first = entry.first, last = entry.last, ticket = op.ticket}
end

-- Units whose rows say answered but hold no count, which no hub settles
-- (a row changed outside this program): at most a few of them.
local function answered_without_count()
  local numbers = {}
  for i, row in ipairs(select_rows(string.format(
      "SELECT unit FROM prime_job_units WHERE job = '%s' AND answered = 1 AND primes IS NULL ORDER BY unit LIMIT 10",
      job.name))) do
    numbers[i] = row[1]
  end
  return numbers
end

local function give_up_on_uncounted(numbers)
  job.failure = string.format("units %s%s of job %s are marked answered but hold no count (changed outside "
                              .. "vokserver?): set answered = 0 on them to have them counted",
                              table.concat(numbers, ", "), table.getn(numbers) == 10 and " and more" or "", job.name)
  settings.stop()
end

-- Leases a batch unless another thread did while this one waited for the
-- connection: "ready", "wait" (every open unit is out), "finished" or "failed".
local function refill(worker)
  if pick(worker) then return "ready" end
  local batch = run(function()
    local read = read_figures()
    local lease = lease_batch(lease_size(read.done))
    if table.getn(lease.rows) == 0 and not lease.open and read.done < job.units then
      lease.uncounted = answered_without_count()
    end
    return {figures = read, lease = lease}
  end)
  if not batch then return "failed" end
  take_figures(batch.figures)
  batch = batch.lease
  if table.getn(batch.rows) > 0 then hold(batch) return "ready" end
  if batch.uncounted and table.getn(batch.uncounted) > 0 then give_up_on_uncounted(batch.uncounted) return "failed" end
  if not batch.open then finished = true return "finished" end
  return "wait"
end

-- A unit for the worker: {number, first, last, ticket}; or nil and the
-- seconds to wait while every open unit is out; or nil once the job is finished.
function job.claim(worker)
  worker = string.sub(worker or "", 1, LONGEST_NAME)
  seen[worker] = os.time()
  local leases = 0
  while not finished and not job.failure do
    local entry = pick(worker)
    if entry then
      local unit = hand_out(entry, worker)
      if unit then return unit end
    else
      leases = leases + 1
      if leases > LEASES_PER_CLAIM then break end
      local state = holding_turn(function() return refill(worker) end)
      if state == "wait" or state == "failed" then break end
    end
  end
  if finished then return nil end
  return nil, WAIT_SECONDS
end

-- The holder gave the unit up: its ticket no longer counts, and the unit
-- goes out again at once.
function job.give_back(unit)
  submit({kind = "revoke", number = unit.number, ticket = unit.ticket})
  local entry = held[unit.number]
  if not entry or entry.gone then return end
  entry.outstanding = entry.outstanding - 1
  entry.wanted = entry.wanted + 1
  if not entry.in_hand then
    entry.in_hand = true
    table.insert(hand, 1, entry)
  end
end

local function plausible(number, count, ticket)
  return type(ticket) == "string" and string.find(ticket, "^%x+$") and string.len(ticket) <= 64
    and number == math.floor(number) and number >= 1 and number <= job.units
    and count == math.floor(count) and count >= 0 and count <= MOST_PRIMES
end

-- Records a worker's answer: accepted when its ticket was issued for that
-- unit, not given back and not answered already (a result sent again is
-- refused and changes nothing), and, when the worker is named, issued to it;
-- and whether the job is finished.
function job.record(number, count, ticket, worker)
  number, count = tonumber(number), tonumber(count)
  if not (number and count and plausible(number, count, ticket)) then return false, finished end
  local op = submit({kind = "answer", number = number, count = count, ticket = string.lower(ticket),
                     worker = worker and string.sub(worker, 1, LONGEST_NAME)})
  return op.accepted == true, finished
end

---------------------------------------------------------------- progress and the end

local function units_out(now)
  local out = 0
  for _, entry in pairs(held) do
    if now > entry.deadline then
      let_go(entry)
    elseif entry.outstanding > 0 then
      out = out + 1
    end
  end
  return out
end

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
  if figures.read_at ~= now and not job.failure then
    local read = holding_turn(function() return run(read_figures) end)
    if read then take_figures(read) end
  end
  return {done = figures.done, total = figures.total, out = units_out(now), waiting = figures.waiting,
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

return job
