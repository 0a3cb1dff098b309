-- The transaction that writes a job's queued work (database_job.lua): the
-- tickets given back, the answers that came in and the units handed out,
-- taken in that order, so that a unit settled or put in dispute by an
-- answer is not handed out by the same transaction.
--
-- An answer counts when its ticket was issued for its unit, not given back
-- and not answered already (a result sent again is refused and changes nothing). A unit is
-- settled when the quorum of answers agrees (with a quorum of 1, its first
-- answer); answers that disagree put it in dispute and end its lease, so
-- that any hub leases it again and hands it to a further name. A hand-out
-- renews its unit's lease and stores its ticket, where this hub still holds
-- the lease.
--
-- write(ops) runs inside a transaction, may run twice, and changes nothing
-- outside the database: it returns what the job applies to its memory once
-- the transaction is committed.

local settings, job, link, figures, first_open_unit = ...
local query, select_rows, list = link.query, link.select_rows, link.list

local function quoted(tickets)
  local parts = {}
  for i, ticket in ipairs(tickets) do parts[i] = "'" .. ticket .. "'" end
  return table.concat(parts, ",")
end

local function distinct_numbers(ops)
  local numbers, listed = {}, {}
  for _, op in ipairs(ops) do
    if not listed[op.number] then
      listed[op.number] = true
      table.insert(numbers, op.number)
    end
  end
  return numbers
end

local function revoke(ops)
  local tickets = {}
  for _, op in ipairs(ops) do
    if string.find(op.ticket, "^%x+$") then table.insert(tickets, op.ticket) end
  end
  if table.getn(tickets) == 0 then return end
  query(string.format("UPDATE prime_job_tickets SET revoked = 1 WHERE ticket IN (%s) AND job = '%s' "
                      .. "AND primes IS NULL", quoted(tickets), job.name))
end

-- The answers' tickets and their units, locked.
local function read_tickets(ops)
  local tickets = {}
  for i, op in ipairs(ops) do tickets[i] = op.ticket end
  local known, units = {}, {}
  for _, row in ipairs(select_rows(string.format(
      "SELECT t.ticket, t.unit, t.primes, t.revoked, u.answered, u.disputed FROM prime_job_tickets t "
      .. "JOIN prime_job_units u ON u.job = t.job AND u.unit = t.unit "
      .. "WHERE t.ticket IN (%s) AND t.job = '%s' FOR UPDATE", quoted(tickets), job.name))) do
    local number = tonumber(row[2])
    known[row[1]] = {unit = number, primes = row[3] and tonumber(row[3]), revoked = row[4] ~= "0"}
    units[number] = {answered = row[5] ~= "0", disputed = row[6] ~= "0", groups = {}}
  end
  return known, units
end

-- Each answer's verdict; the answers that count are returned.
local function check_tickets(ops, known, outcome)
  local fresh = {}
  for i, op in ipairs(ops) do
    local ticket = known[op.ticket]
    if not ticket or ticket.unit ~= op.number or ticket.revoked or ticket.primes then
      outcome.verdicts[i] = false   -- not this unit's, given back, or answered already
    else
      ticket.primes = op.count
      outcome.verdicts[i] = true
      table.insert(fresh, op)
    end
  end
  return fresh
end

-- The answers the units already have, where a quorum weighs them.
local function read_answers(units, numbers)
  if job.quorum == 1 then return end
  for _, row in ipairs(select_rows(string.format(
      "SELECT unit, primes FROM prime_job_tickets WHERE job = '%s' AND unit IN (%s) AND primes IS NOT NULL",
      job.name, list(numbers)))) do
    local groups, count = units[tonumber(row[1])].groups, tonumber(row[2])
    groups[count] = (groups[count] or 0) + 1
  end
end

local function values(groups)
  local n = 0
  for _ in pairs(groups) do n = n + 1 end
  return n
end

-- A unit is settled when the quorum agrees; answers that disagree put it in
-- dispute and end its lease, so that it goes out again.
local function weigh(fresh, units, outcome)
  for _, op in ipairs(fresh) do
    local unit = units[op.number]
    if unit and not unit.answered then
      unit.groups[op.count] = (unit.groups[op.count] or 0) + 1
      if unit.groups[op.count] >= job.quorum then
        unit.answered = true
        outcome.decided[op.number] = op.count
        outcome.released[op.number] = nil
        outcome.done, outcome.total = outcome.done + 1, outcome.total + op.count
        if unit.disputed then outcome.disputed = outcome.disputed - 1 end
      elseif values(unit.groups) > 1 then
        outcome.released[op.number] = true
        if not unit.disputed then unit.disputed, outcome.disputed = true, outcome.disputed + 1 end
      end
    end
  end
end

local function store_answers(fresh, outcome)
  local tickets, cases = {}, {}
  for i, op in ipairs(fresh) do
    tickets[i] = op.ticket
    cases[i] = string.format("WHEN '%s' THEN %d", op.ticket, op.count)
  end
  query(string.format("UPDATE prime_job_tickets SET primes = CASE ticket %s END WHERE ticket IN (%s) AND job = '%s'",
                      table.concat(cases, " "), quoted(tickets), job.name))
  local decided, counts = {}, {}
  for number, count in pairs(outcome.decided) do
    table.insert(decided, number)
    table.insert(counts, string.format("WHEN %d THEN %d", number, count))
  end
  if table.getn(decided) > 0 then
    query(string.format(
      "UPDATE prime_job_units SET answered = 1, disputed = 0, primes = CASE unit %s END, answered_by = '%s', "
      .. "leased_by = NULL, lease_until = NULL WHERE job = '%s' AND unit IN (%s)",
      table.concat(counts, " "), job.server, job.name, list(decided)))
  end
  local released = {}
  for number in pairs(outcome.released) do table.insert(released, number) end
  if table.getn(released) > 0 then
    query(string.format("UPDATE prime_job_units SET disputed = 1, leased_by = NULL, lease_until = NULL "
                        .. "WHERE job = '%s' AND unit IN (%s)", job.name, list(released)))
  end
end

local function judge(ops, outcome)
  if table.getn(ops) == 0 then return end
  local known, units = read_tickets(ops)
  local fresh = check_tickets(ops, known, outcome)
  if table.getn(fresh) == 0 then return end
  read_answers(units, distinct_numbers(fresh))
  weigh(fresh, units, outcome)
  store_answers(fresh, outcome)
end

-- Renews the lease of each unit handed out, where this hub still holds it,
-- and stores the tickets of those.
local function grant(ops, outcome)
  if table.getn(ops) == 0 then return end
  local numbers = distinct_numbers(ops)
  local where = string.format("WHERE job = '%s' AND leased_by = '%s' AND answered = 0 AND unit IN (%s)",
                              job.name, job.server, list(numbers))
  local renewed = query(string.format("UPDATE prime_job_units SET lease_until = NOW(3) + INTERVAL %d SECOND %s",
                                      settings.lease_seconds, where))
  local holding = {}
  if renewed == table.getn(numbers) then
    for _, number in ipairs(numbers) do holding[number] = true end
  else
    for _, row in ipairs(select_rows("SELECT unit FROM prime_job_units " .. where)) do
      holding[tonumber(row[1])] = true
    end
  end
  local rows = {}
  for i, op in ipairs(ops) do
    if holding[op.number] then
      outcome.granted[i] = true
      table.insert(rows, string.format("('%s', '%s', %d, %s, '%s')", op.ticket, job.name, op.number,
                                       link.text(op.worker), job.server))
    end
  end
  if table.getn(rows) > 0 then
    query("INSERT IGNORE INTO prime_job_tickets (ticket, job, unit, worker, hub) VALUES " .. table.concat(rows, ","))
  end
end

-- ops: {revoke = {...}, answer = {...}, issue = {...}}; the outcome holds,
-- by each op's place in its list, the answers' verdicts and the hand-outs
-- granted, and the units settled or released, what they add to the hub's
-- figures, and whether the job is then finished.
local function write_all(ops)
  local outcome = {verdicts = {}, granted = {}, decided = {}, released = {}, done = 0, total = 0, disputed = 0}
  revoke(ops.revoke)
  judge(ops.answer, outcome)
  grant(ops.issue, outcome)
  if outcome.done ~= 0 or outcome.disputed ~= 0 then
    query(string.format(
      "UPDATE prime_job_hubs SET done = done + %d, primes = primes + %d, disputed = disputed + %d "
      .. "WHERE job = '%s' AND hub = '%s'", outcome.done, outcome.total, outcome.disputed, job.name, job.server))
  end
  -- The end is looked for once this hub's figures (every hub's, as last read) add up to it.
  if outcome.done > 0 and figures.done + outcome.done >= job.units then
    outcome.finished = first_open_unit() == nil
  end
  return outcome
end

return write_all
