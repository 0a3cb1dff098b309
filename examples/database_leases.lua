-- Leases on the units of a job kept in MariaDB (database_job.lua): a batch
-- of open units whose lease ran out or was never given, taken within the
-- transaction that database_writes.lua runs, with the tickets their
-- hand-outs will carry stored in the same commit, before any worker hears
-- one, so that every hub of the job accepts the answers. Made with the job
-- as opened (name, server: this hub, quorum, lease_seconds) and its
-- connection:
--
--   local leases = require("database_leases").new(job, link)
--   leases.take(size)              -> {entries = {...}}, or {entries = {}, open = whether a unit is open}
--   leases.first_open_unit()       -> a row, or nil once every unit is settled
--   leases.answered_without_count() -> up to ten units marked answered without a count
--   leases.seconds                 -- how long a lease taken here lasts: a worker's lease and
--   leases.in_hand_seconds         -- the seconds a unit may wait in hand before its hand-out
--
-- Each entry: {number, first, last, tickets (stored, not yet handed out),
-- names (the worker names the unit went to, which it must not go to again)}.

local new_ticket = require("ticket").new

local IN_HAND_SECONDS = 5   -- a leased unit may wait this long for its hand-out, beyond the lease

local function largest_group(groups)
  local largest = 0
  for _, size in pairs(groups) do largest = math.max(largest, size) end
  return largest
end

local M = {}

function M.new(job, link)
  local query, select_rows, first_row, list = link.query, link.select_rows, link.first_row, link.list
  local leases = {seconds = job.lease_seconds + IN_HAND_SECONDS, in_hand_seconds = IN_HAND_SECONDS}
  local after = 0           -- the highest unit this hub leased: leases look beyond it first...
  local swept_at = nil      -- ...but the first of each second from the first unit, for leases that ran out

  function leases.first_open_unit()
    return first_row(string.format(
      "SELECT unit FROM prime_job_units WHERE job = '%s' AND answered = 0 LIMIT 1", job.name))
  end

  function leases.answered_without_count()
    local numbers = {}
    for i, row in ipairs(select_rows(string.format(
        "SELECT unit FROM prime_job_units WHERE job = '%s' AND answered = 1 AND primes IS NULL ORDER BY unit LIMIT 10",
        job.name))) do
      numbers[i] = row[1]
    end
    return numbers
  end

  -- Open units free to lease in a range of unit numbers, locked.
  local function free_units(range, size)
    return select_rows(string.format([[
      SELECT unit, first_number, last_number FROM prime_job_units
      WHERE job = '%s' AND answered = 0 AND %s AND (lease_until IS NULL OR lease_until < NOW(3))
      ORDER BY unit LIMIT %d FOR UPDATE SKIP LOCKED]], job.name, range, size))
  end

  -- Units leased by others or handed out are passed over, not taken: looking
  -- beyond the last unit leased first passes over fewer of them.
  local function free_rows(size)
    if swept_at ~= os.time() then
      swept_at = os.time()
      return free_units("unit > 0", size)
    end
    local rows = free_units(string.format("unit > %d", after), size)
    if table.getn(rows) < size then
      for _, row in ipairs(free_units(string.format("unit <= %d", after), size - table.getn(rows))) do
        table.insert(rows, row)
      end
    end
    return rows
  end

  -- The names the units went to and the answers they have, where a quorum weighs them.
  local function past_hand_outs(entries, numbers)
    if job.quorum == 1 then return end
    for _, row in ipairs(select_rows(string.format(
        "SELECT unit, worker, primes FROM prime_job_tickets WHERE job = '%s' AND unit IN (%s) "
        .. "AND worker IS NOT NULL", job.name, list(numbers)))) do
      local entry = entries[tonumber(row[1])]
      entry.names[row[2]] = true
      local count = row[3] and tonumber(row[3])
      if count then entry.groups[count] = (entry.groups[count] or 0) + 1 end
    end
  end

  -- Tickets for the hand-outs each unit still wants, stored unnamed: the
  -- worker's name follows once the hub hands one out.
  local function store_tickets(batch)
    local rows = {}
    for _, entry in ipairs(batch) do
      for _ = 1, job.quorum - largest_group(entry.groups) do
        local ticket = new_ticket()
        table.insert(entry.tickets, ticket)
        table.insert(rows, string.format("('%s', '%s', %d, NULL, '%s')", ticket, job.name, entry.number, job.server))
      end
      entry.groups = nil
    end
    query("INSERT INTO prime_job_tickets (ticket, job, unit, worker, hub) VALUES " .. table.concat(rows, ","))
  end

  function leases.take(size)
    local rows = free_rows(size)
    if table.getn(rows) == 0 then return {entries = {}, open = leases.first_open_unit() ~= nil} end
    local batch, entries, numbers = {}, {}, {}
    for i, row in ipairs(rows) do
      local entry = {number = tonumber(row[1]), first = tonumber(row[2]), last = tonumber(row[3]),
                     tickets = {}, names = {}, groups = {}}
      batch[i], entries[entry.number], numbers[i] = entry, entry, entry.number
      after = math.max(after, entry.number)
    end
    query(string.format(
      "UPDATE prime_job_units SET leased_by = '%s', lease_until = NOW(3) + INTERVAL %d SECOND "
      .. "WHERE job = '%s' AND unit IN (%s)", job.server, leases.seconds, job.name, list(numbers)))
    past_hand_outs(entries, numbers)
    store_tickets(batch)
    return {entries = batch}
  end

  return leases
end

return M
