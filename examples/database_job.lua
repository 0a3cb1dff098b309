-- The prime-count job kept in MariaDB (or a Galera cluster of it), so that any
-- number of servers, on any machines, share one job: each hands out units that
-- no live lease holds, counts the first answer for each unit, and sees the
-- job end when the last unit is in. Loaded by vokserver.lua, which passes the
-- settings and gets back the job object its protocol code drives.
--
-- Tables (created when missing):
--   prime_jobs       one row per job: its limit, unit size, number of units,
--                    and its total once finished
--   prime_job_units  one row per unit: its range, the lease that holds it
--                    (who, until when, by the database's clock), and its
--                    count once answered
--
-- Every change is one short transaction. Two servers never hand out the
-- same unit: a claim locks the unit's row (FOR UPDATE, skipping rows another
-- claim has locked) and a Galera cluster refuses the later of two
-- conflicting commits. Two servers never count a unit twice: the count is an
-- update conditional on the unit having none. A refused transaction (deadlock
-- 1213, which is also how Galera reports a failed certification, lock wait
-- timeout 1205, a node not yet ready 1047) is run again from the start.

local settings = ...

local ATTEMPTS = 10           -- runs of one transaction before the server gives up
local UNIT_ROWS_PER_INSERT = 500

local job = {name = settings.job, retries = 0}
local db = settings.db
local env = luasql.mysql()
local con = nil
local turn = SemaCreate(1, 1)  -- one connection serves every thread, one at a time
local leases_taken = 0

local SCHEMA = {
  [[CREATE TABLE IF NOT EXISTS prime_jobs (
      job VARCHAR(64) NOT NULL PRIMARY KEY,
      limit_number BIGINT NOT NULL,
      unit_size BIGINT NOT NULL,
      units INT NOT NULL,
      total BIGINT NULL,
      created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
      finished_at DATETIME NULL) ENGINE=InnoDB]],
  [[CREATE TABLE IF NOT EXISTS prime_job_units (
      job VARCHAR(64) NOT NULL,
      unit INT NOT NULL,
      first_number BIGINT NOT NULL,
      last_number BIGINT NOT NULL,
      leased_by VARCHAR(100) NULL,
      lease_until DATETIME(3) NULL,
      primes INT NULL,
      answered_by VARCHAR(100) NULL,
      PRIMARY KEY (job, unit)) ENGINE=InnoDB]],
}

local function connect()
  local connection, err = env:connect(db.database, db.user, db.password, db.host, db.port)
  if not connection then return nil, err end
  -- Rows a claim looks at but does not take are not kept locked.
  local ok
  ok, err = connection:execute("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED")
  if not ok then connection:close() return nil, err end
  con = connection
  return true
end

local function found(text, pattern) return string.find(text, pattern, 1, true) ~= nil end

local function worth_retrying(err)
  return found(err, "try restarting transaction") or found(err, "WSREP has not yet prepared node")
end

local function connection_lost(err)
  return found(err, "server has gone away") or found(err, "Lost connection")
end

-- Statements inside a transaction: a failure leaves by error() with the
-- database's message in a table, which tells it apart from a fault in the script.
local function query(sql)
  local result, err = con:execute(sql)
  if not result then error({database = err}) end
  return result
end

local function first_row(sql)
  local cursor = query(sql)
  local row = cursor:fetch({})
  cursor:close()
  return row
end

local function in_transaction(body)
  query("START TRANSACTION")
  local value = body()
  query("COMMIT")
  return value
end

-- One run of a transaction: "done" and the body's value, "retry", "failed"
-- and the database's message, or "fault" and the script's own error.
local function attempt(body)
  if not con then
    local ok, err = connect()
    if not ok then return "failed", err end
  end
  local ok, value = pcall(in_transaction, body)
  if ok then return "done", value end
  if type(value) ~= "table" then con:execute("ROLLBACK") return "fault", value end
  if connection_lost(value.database) then
    con:close()
    con = nil                 -- the next run connects afresh
    return "retry", value.database
  end
  con:execute("ROLLBACK")
  if worth_retrying(value.database) then return "retry", value.database end
  return "failed", value.database
end

-- Runs body() as one transaction, again when the database refused it for a
-- reason that a new run can get past. Returns the body's value; nil once the
-- database is out of reach, and the job then records why and stops the server.
local function transaction(body)
  SemaWait(turn)
  local outcome, value
  for n = 1, ATTEMPTS do
    outcome, value = attempt(body)
    if outcome ~= "retry" then break end
    job.retries = job.retries + 1
    if n > 2 then sleep(1) end
  end
  SemaSignal(turn)
  if outcome == "fault" then error(value, 0) end
  if outcome == "done" then return value end
  job.failure = job.failure or value
  settings.stop()
  return nil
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
    "INSERT IGNORE INTO prime_jobs (job, limit_number, unit_size, units) VALUES ('%s', %d, %d, %d)",
    job.name, limit, unit_size, units))
  if created ~= 1 then return false end
  for from = 1, units, UNIT_ROWS_PER_INSERT do
    query("INSERT INTO prime_job_units (job, unit, first_number, last_number) VALUES "
          .. unit_rows(limit, unit_size, from, math.min(from + UNIT_ROWS_PER_INSERT - 1, units)))
  end
  return true
end

-- Creates the tables and the job when missing, or joins the job as it
-- stands (its own limit and unit size then hold). True on success.
function job.open()
  for _, statement in ipairs(SCHEMA) do
    if not transaction(function() return query(statement) end) then return false end
  end
  local row = transaction(function()
    local created = create_job(settings.limit, settings.unit_size)
    local stored = first_row(string.format(
      "SELECT limit_number, unit_size, units, UUID() FROM prime_jobs WHERE job = '%s'", job.name))
    return {created, stored}
  end)
  if not row then return false end
  job.created = row[1]
  job.limit, job.unit_size, job.units = tonumber(row[2][1]), tonumber(row[2][2]), tonumber(row[2][3])
  job.server = row[2][4]   -- this server's name in leases and answers
  return true
end

local function take_lease()
  return transaction(function()
    local row = first_row(string.format([[
      SELECT unit, first_number, last_number FROM prime_job_units
      WHERE job = '%s' AND primes IS NULL AND (lease_until IS NULL OR lease_until < NOW(3))
      ORDER BY unit LIMIT 1 FOR UPDATE SKIP LOCKED]], job.name))
    if not row then return false end
    leases_taken = leases_taken + 1
    local lease = job.server .. "/" .. leases_taken
    query(string.format(
      "UPDATE prime_job_units SET leased_by = '%s', lease_until = NOW(3) + INTERVAL %d SECOND "
      .. "WHERE job = '%s' AND unit = %d", lease, settings.lease_seconds, job.name, row[1]))
    return {number = tonumber(row[1]), first = tonumber(row[2]), last = tonumber(row[3]), lease = lease}
  end)
end

-- The next unit for a client, leased to it: {number, first, last, lease}.
-- While every unit left is leased, waits for a lease to run out. Nil when the
-- job is finished or this server stops.
function job.claim()
  while not settings.stopping() do
    local unit = take_lease()
    if unit ~= false then return unit end
    local done = job.progress()
    if done == job.units then return nil end
    sleep(1)
  end
  return nil
end

-- A client that leaves without answering hands its unit back at once.
function job.give_back(unit)
  transaction(function()
    return query(string.format(
      "UPDATE prime_job_units SET leased_by = NULL, lease_until = NULL "
      .. "WHERE job = '%s' AND unit = %d AND leased_by = '%s' AND primes IS NULL",
      job.name, unit.number, unit.lease))
  end)
end

-- Records a unit's count if it is the first answer for that unit (late ones,
-- from a client whose lease ran out, change nothing); true when the job is
-- then finished.
function job.record(unit, count)
  local counted = transaction(function()
    return query(string.format(
      "UPDATE prime_job_units SET primes = %d, answered_by = '%s', leased_by = NULL, lease_until = NULL "
      .. "WHERE job = '%s' AND unit = %d AND primes IS NULL",
      count, job.server, job.name, unit.number))
  end)
  if counted == 1 then print(string.format("unit %d counted: %d primes", unit.number, count)) end
  return job.progress() == job.units
end

-- Units done and the primes they hold so far; nil once the database is out of reach.
function job.progress()
  local row = transaction(function()
    return first_row(string.format(
      "SELECT COUNT(primes), COALESCE(SUM(primes), 0) FROM prime_job_units WHERE job = '%s'", job.name))
  end)
  if not row then return nil end
  return tonumber(row[1]), tonumber(row[2])
end

-- Notes the total of a finished job in its row (the first server to do so).
function job.close(total)
  transaction(function()
    return query(string.format(
      "UPDATE prime_jobs SET total = %d, finished_at = NOW() WHERE job = '%s' AND total IS NULL",
      total, job.name))
  end)
end

return job
