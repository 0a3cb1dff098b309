-- The transaction the writer (database_writer.lua) runs for a job's queued
-- work (database_job.lua), in this order: the names of the workers units
-- were handed out to, with those units' leases renewed; tickets given back,
-- with new ones stored for their units; the answers that came in; and a
-- lease on further units (database_leases.lua).
--
-- An answer counts when its ticket was issued for its unit, not given back
-- and not answered already (a result sent again is refused and changes
-- nothing), and, for an answer that names its worker, issued to that
-- worker. Under a quorum a worker name counts once per unit, and a ticket
-- whose worker's name is not stored yet does not count, so no name is
-- counted twice however a unit came to it twice (a lease lost while the
-- name was on its way). A unit is settled when the quorum of answers agrees
-- (with a quorum of 1, its first answer); answers that disagree put it in
-- dispute and end its lease, so that any hub leases it again and hands it
-- to a further name.
--
-- A transaction may run twice (database_connection.lua): names are stored
-- only on tickets without one, a ticket answered already is refused, and new
-- tickets are made before the transaction, so the second run changes nothing.

local settings, job, link, figures, leases = ...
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

-- The hand-outs' worker names, and their units' leases renewed where this
-- hub still holds them: outcome.renewed holds those units.
local function hand_outs(ops, outcome)
  if table.getn(ops) == 0 then return end
  local tickets, cases = {}, {}
  for i, op in ipairs(ops) do
    tickets[i] = op.ticket
    cases[i] = string.format("WHEN '%s' THEN %s", op.ticket, link.text(op.worker))
  end
  query(string.format("UPDATE prime_job_tickets SET worker = CASE ticket %s END "
                      .. "WHERE ticket IN (%s) AND job = '%s' AND worker IS NULL",
                      table.concat(cases, " "), quoted(tickets), job.name))
  local numbers = distinct_numbers(ops)
  local where = string.format("WHERE job = '%s' AND leased_by = '%s' AND answered = 0 AND unit IN (%s)",
                              job.name, job.server, list(numbers))
  local renewed = query(string.format(
    "UPDATE prime_job_units SET lease_until = GREATEST(lease_until, NOW(3) + INTERVAL %d SECOND) %s",
    settings.lease_seconds, where))
  if renewed == table.getn(numbers) then
    for _, number in ipairs(numbers) do outcome.renewed[number] = true end
  else
    for _, row in ipairs(select_rows("SELECT unit FROM prime_job_units " .. where)) do
      outcome.renewed[tonumber(row[1])] = true
    end
  end
end

-- Given back: the tickets count no more, and each unit the hub still holds
-- gets a new one.
local function give_backs(ops)
  local tickets, rows = {}, {}
  for _, op in ipairs(ops) do
    if string.find(op.ticket, "^%x+$") then table.insert(tickets, op.ticket) end
    if op.new_ticket then
      table.insert(rows, string.format("('%s', '%s', %d, NULL, '%s')", op.new_ticket, job.name, op.number,
                                       job.server))
    end
  end
  if table.getn(tickets) > 0 then
    query(string.format("UPDATE prime_job_tickets SET revoked = 1 WHERE ticket IN (%s) AND job = '%s' "
                        .. "AND primes IS NULL", quoted(tickets), job.name))
  end
  if table.getn(rows) > 0 then
    query("INSERT IGNORE INTO prime_job_tickets (ticket, job, unit, worker, hub) VALUES " .. table.concat(rows, ","))
  end
end

-- The answers' tickets and their units, locked.
local function read_tickets(ops)
  local tickets = {}
  for i, op in ipairs(ops) do tickets[i] = op.ticket end
  local known, units = {}, {}
  for _, row in ipairs(select_rows(string.format(
      "SELECT t.ticket, t.unit, t.primes, t.revoked, u.answered, u.disputed, t.worker FROM prime_job_tickets t "
      .. "JOIN prime_job_units u ON u.job = t.job AND u.unit = t.unit "
      .. "WHERE t.ticket IN (%s) AND t.job = '%s' FOR UPDATE", quoted(tickets), job.name))) do
    local number = tonumber(row[2])
    known[row[1]] = {unit = number, primes = row[3] and tonumber(row[3]), revoked = row[4] ~= "0", worker = row[7]}
    units[number] = {answered = row[5] ~= "0", disputed = row[6] ~= "0", groups = {}, names = {}}
  end
  return known, units
end

-- The answers the units already have, and the names that gave them, where a quorum weighs them.
local function read_answers(units)
  if job.quorum == 1 then return end
  local numbers = {}
  for number in pairs(units) do table.insert(numbers, number) end
  if table.getn(numbers) == 0 then return end
  for _, row in ipairs(select_rows(string.format(
      "SELECT unit, primes, worker FROM prime_job_tickets WHERE job = '%s' AND unit IN (%s) AND primes IS NOT NULL",
      job.name, list(numbers)))) do
    local unit, count = units[tonumber(row[1])], tonumber(row[2])
    unit.groups[count] = (unit.groups[count] or 0) + 1
    if row[3] then unit.names[row[3]] = true end
  end
end

-- Whether the answer may count: the ticket is this unit's, live, and its
-- worker's (a name given must be the one stored, and a quorum wants one
-- stored that has not answered the unit yet).
local function counts(op, ticket, units)
  if not ticket or ticket.unit ~= op.number or ticket.revoked or ticket.primes then return false end
  if (op.worker or job.quorum > 1) and not ticket.worker then return false end
  if op.worker and op.worker ~= ticket.worker then return false end
  if job.quorum == 1 then return true end
  local names = units[op.number].names
  if names[ticket.worker] then return false end
  names[ticket.worker] = true
  return true
end

-- Each answer's verdict; the answers that count are returned.
local function check_tickets(ops, known, units, outcome)
  local fresh = {}
  for i, op in ipairs(ops) do
    local ticket = known[op.ticket]
    outcome.verdicts[i] = counts(op, ticket, units)
    if outcome.verdicts[i] then
      ticket.primes = op.count
      table.insert(fresh, op)
    end
  end
  return fresh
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
    if not unit.answered then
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
  local decided, counted = {}, {}
  for number, count in pairs(outcome.decided) do
    table.insert(decided, number)
    table.insert(counted, string.format("WHEN %d THEN %d", number, count))
  end
  if table.getn(decided) > 0 then
    query(string.format(
      "UPDATE prime_job_units SET answered = 1, disputed = 0, primes = CASE unit %s END, answered_by = '%s', "
      .. "leased_by = NULL, lease_until = NULL WHERE job = '%s' AND unit IN (%s)",
      table.concat(counted, " "), job.server, job.name, list(decided)))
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
  read_answers(units)
  local fresh = check_tickets(ops, known, units, outcome)
  if table.getn(fresh) == 0 then return end
  weigh(fresh, units, outcome)
  store_answers(fresh, outcome)
end

local function note_figures(outcome)
  if outcome.done ~= 0 or outcome.disputed ~= 0 then
    query(string.format(
      "UPDATE prime_job_hubs SET done = done + %d, primes = primes + %d, disputed = disputed + %d "
      .. "WHERE job = '%s' AND hub = '%s'", outcome.done, outcome.total, outcome.disputed, job.name, job.server))
  end
  -- The end is looked for once this hub's figures (every hub's, as last read) add up to it.
  if outcome.done > 0 and figures.done + outcome.done >= job.units then
    outcome.finished = leases.first_open_unit() == nil
  end
end

-- ops: {issue = {...}, revoke = {...}, answer = {...}}; lease_size: units to
-- lease (0: none). The outcome holds the answers' verdicts (by each op's
-- place in its list), the units whose leases were renewed, the units
-- settled or released, what they add to the hub's figures, whether the job
-- is then finished, and the lease taken.
return function(ops, lease_size)
  local outcome = {verdicts = {}, renewed = {}, decided = {}, released = {}, done = 0, total = 0, disputed = 0}
  hand_outs(ops.issue, outcome)
  give_backs(ops.revoke)
  judge(ops.answer, outcome)
  note_figures(outcome)
  if lease_size > 0 and not outcome.finished then outcome.lease = leases.take(lease_size) end
  return outcome
end
