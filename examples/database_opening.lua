-- Opening a job kept in MariaDB (database_job.lua): its tables created when
-- missing (refused when an earlier version, which kept no tickets, made
-- them), its row and its units' rows created, or the job joined as it
-- stands, and this hub's row added.
--
--   local opened, refusal = require("database_opening").open(link, settings)
--   opened = {created, limit, unit_size, units, quorum, server (this hub's name in leases and answers)}

local UNIT_ROWS_PER_INSERT = 500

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
      worker VARBINARY(256) NULL, hub VARCHAR(100) NOT NULL,
      issued_at DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
      primes INT NULL, revoked TINYINT NOT NULL DEFAULT 0,
      KEY unit_tickets (job, unit)) ENGINE=InnoDB]],
  [[CREATE TABLE IF NOT EXISTS prime_job_hubs (
      job VARCHAR(64) NOT NULL, hub VARCHAR(100) NOT NULL,
      done INT NOT NULL DEFAULT 0, primes BIGINT NOT NULL DEFAULT 0, disputed INT NOT NULL DEFAULT 0,
      PRIMARY KEY (job, hub)) ENGINE=InnoDB]],
}

-- Why tables of a version that kept no tickets stop the job.
local function earlier_version(database)
  return "the tables prime_jobs and prime_job_units in " .. tostring(database)
    .. " were written by an earlier version of database_job.lua, which kept no tickets:"
    .. " finish their jobs with that version, or move the tables aside"
    .. " (RENAME TABLE prime_jobs TO prime_jobs_old, prime_job_units TO prime_job_units_old)"
    .. " and start again"
end

local function written_by_earlier_version(link)
  local rows = link.select_rows([[
    SELECT TABLE_NAME, SUM(COLUMN_NAME IN ('answered', 'quorum')) FROM information_schema.COLUMNS
    WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN ('prime_jobs', 'prime_job_units')
    GROUP BY TABLE_NAME]])
  for _, row in ipairs(rows) do
    if tonumber(row[2]) == 0 then return true end
  end
  return false
end

local function unit_rows(name, limit, unit_size, from, to)
  local rows = {}
  for n = from, to do
    local first = (n - 1) * unit_size
    table.insert(rows, string.format("('%s', %d, %d, %d)", name, n, first,
                                     math.min(first + unit_size, limit) - 1))
  end
  return table.concat(rows, ",")
end

local function create_job(link, name, limit, unit_size, quorum)
  local units = math.ceil(limit / unit_size)
  local created = link.query(string.format(
    "INSERT IGNORE INTO prime_jobs (job, limit_number, unit_size, units, quorum) VALUES ('%s', %d, %d, %d, %d)",
    name, limit, unit_size, units, quorum))
  if created ~= 1 then return false end
  for from = 1, units, UNIT_ROWS_PER_INSERT do
    link.query("INSERT INTO prime_job_units (job, unit, first_number, last_number) VALUES "
               .. unit_rows(name, limit, unit_size, from, math.min(from + UNIT_ROWS_PER_INSERT - 1, units)))
  end
  return true
end

local function open_job(link, settings)
  local created = create_job(link, settings.job, settings.limit, settings.unit_size, settings.quorum or 1)
  local stored = link.first_row(string.format(
    "SELECT limit_number, unit_size, units, quorum, UUID() FROM prime_jobs WHERE job = '%s'", settings.job))
  link.query(string.format("INSERT IGNORE INTO prime_job_hubs (job, hub) VALUES ('%s', '%s')", settings.job,
                           stored[5]))
  return {created = created, limit = tonumber(stored[1]), unit_size = tonumber(stored[2]),
          units = tonumber(stored[3]), quorum = tonumber(stored[4]), server = stored[5]}
end

-- Tickets are stored before their worker is known: tables made when they
-- were stored at the hand-out require the worker's name.
local function allow_unnamed_tickets(link)
  local row = link.first_row("SELECT IS_NULLABLE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                             .. "AND TABLE_NAME = 'prime_job_tickets' AND COLUMN_NAME = 'worker'")
  if row[1] == "NO" then link.query("ALTER TABLE prime_job_tickets MODIFY worker VARBINARY(256) NULL") end
  return true
end

local M = {}

-- Creates the tables and the job when missing, or joins the job as it stands
-- (its own limit, unit size and quorum then hold); the caller holds the
-- connection's turn. Returns the job as opened; or nil, and why for tables
-- of an earlier version (else link.failure() says).
function M.open(link, settings)
  local earlier = link.run(function() return written_by_earlier_version(link) end)
  if earlier == nil then return nil end
  if earlier then return nil, earlier_version(settings.db.database) end
  for _, statement in ipairs(SCHEMA) do
    if not link.run(function() return link.query(statement) end) then return nil end
  end
  local opened = link.run(function() return open_job(link, settings) end)
  if not opened or not link.run(function() return allow_unnamed_tickets(link) end) then return nil end
  return opened
end

return M
