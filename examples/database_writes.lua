-- The transaction the writer (database_writer.lua) runs for a job's queued
-- work (database_job.lua), in this order: the leases of units handed out
-- after waiting in hand for long, renewed; tickets given back, with new ones
-- stored for their units; the answers that came in, judged, and stored
-- together with the names of the workers units were handed out to; and a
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
-- only on tickets without one, a ticket answered already is refused, and the
-- tickets of give-backs are made before the transaction, so the second run
-- changes nothing; a lease taken twice holds its first units for one lease.
--
-- Made with the job as opened (name, server: this hub, quorum, units,
-- lease_seconds), its connection and its leases:
--
--   local write_all = require("database_writes").new(job, link, leases)
--   write_all(ops, lease_size, done) -> outcome   -- done: the units settled, as last read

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

-- Each hand-out's ticket -> the name of the worker it went to.
local function names_of(ops)
  local names = {}
  for _, op in ipairs(ops) do names[op.ticket] = op.worker end
  return names
end

local function values(groups)
  local n = 0
  for _ in pairs(groups) do n = n + 1 end
  return n
end

local function keys(map)
  local found = {}
  for key in pairs(map) do table.insert(found, key) end
  return found
end

local M = {}

function M.new(job, link, leases)
  local query, select_rows, list = link.query, link.select_rows, link.list

  -- The leases of units handed out after waiting in hand for long, renewed
  -- where this hub still holds them: outcome.renewed holds those units.
  local function renew(ops, outcome)
    local renewing = {}
    for _, op in ipairs(ops) do
      if op.renew then table.insert(renewing, op) end
    end
    if table.getn(renewing) == 0 then return end
    local numbers = distinct_numbers(renewing)
    local where = string.format("WHERE job = '%s' AND leased_by = '%s' AND answered = 0 AND unit IN (%s)",
                                job.name, job.server, list(numbers))
    local renewed = query(string.format(
      "UPDATE prime_job_units SET lease_until = GREATEST(lease_until, NOW(3) + INTERVAL %d SECOND) %s",
      job.lease_seconds, where))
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

  -- The answers' tickets and their units, locked; a ticket whose worker's
  -- name is not stored yet has the name this batch stores.
  local function read_tickets(ops, names)
    local tickets = {}
    for i, op in ipairs(ops) do tickets[i] = op.ticket end
    local known, units = {}, {}
    for _, row in ipairs(select_rows(string.format(
        "SELECT t.ticket, t.unit, t.primes, t.revoked, u.answered, u.disputed, t.worker FROM prime_job_tickets t "
        .. "JOIN prime_job_units u ON u.job = t.job AND u.unit = t.unit "
        .. "WHERE t.ticket IN (%s) AND t.job = '%s' FOR UPDATE", quoted(tickets), job.name))) do
      local number = tonumber(row[2])
      known[row[1]] = {unit = number, primes = row[3] and tonumber(row[3]), revoked = row[4] ~= "0",
                       worker = row[7] or names[row[1]]}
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

  -- The assignments to the rows of the units the answers settle or put in
  -- dispute (both end the unit's lease); "0" stands for an empty list.
  local function unit_assignments(outcome)
    local decided, released = keys(outcome.decided), keys(outcome.released)
    if not (decided[1] or released[1]) then return {} end
    local settled, disputed, counts = list(decided), list(released), {}
    for i, number in ipairs(decided) do counts[i] = string.format("WHEN %d THEN %d", number, outcome.decided[number]) end
    if settled == "" then settled = "0" end
    if disputed == "" then disputed = "0" end
    local sets = {
      string.format("u.leased_by = IF(u.unit IN (%s, %s), NULL, u.leased_by)", settled, disputed),
      string.format("u.lease_until = IF(u.unit IN (%s, %s), NULL, u.lease_until)", settled, disputed),
      string.format("u.disputed = IF(u.unit IN (%s), 0, IF(u.unit IN (%s), 1, u.disputed))", settled, disputed),
    }
    if decided[1] then
      table.insert(sets, string.format("u.answered = IF(u.unit IN (%s), 1, u.answered)", settled))
      table.insert(sets, string.format("u.answered_by = IF(u.unit IN (%s), '%s', u.answered_by)", settled, job.server))
      table.insert(sets, string.format("u.primes = CASE u.unit %s ELSE u.primes END", table.concat(counts, " ")))
    end
    return sets
  end

  -- The hand-outs' names (on tickets that have none yet), the answers that
  -- count, the units they settle or put in dispute and this hub's figures, in
  -- one statement: a multiple-table UPDATE changes each row once, however
  -- many tickets join it.
  local function store(names, fresh, outcome)
    local tickets, named, counted = {}, {}, {}
    for ticket, worker in pairs(names) do
      table.insert(tickets, ticket)
      table.insert(named, string.format("WHEN '%s' THEN %s", ticket, link.text(worker)))
    end
    for _, op in ipairs(fresh) do
      if not names[op.ticket] then table.insert(tickets, op.ticket) end
      table.insert(counted, string.format("WHEN '%s' THEN %d", op.ticket, op.count))
    end
    if not tickets[1] then return end
    local sets = unit_assignments(outcome)
    if named[1] then table.insert(sets, "t.worker = COALESCE(t.worker, CASE t.ticket " .. table.concat(named, " ") .. " END)") end
    if counted[1] then table.insert(sets, "t.primes = CASE t.ticket " .. table.concat(counted, " ") .. " ELSE t.primes END") end
    if outcome.done ~= 0 or outcome.disputed ~= 0 then
      table.insert(sets, string.format("h.done = h.done + %d, h.primes = h.primes + %d, h.disputed = h.disputed + %d",
                                       outcome.done, outcome.total, outcome.disputed))
    end
    query(string.format("UPDATE prime_job_tickets t JOIN prime_job_units u ON u.job = t.job AND u.unit = t.unit "
                        .. "JOIN prime_job_hubs h ON h.job = t.job AND h.hub = '%s' SET %s "
                        .. "WHERE t.ticket IN (%s) AND t.job = '%s'",
                        job.server, table.concat(sets, ", "), quoted(tickets), job.name))
  end

  -- The answers that count, with their units settled or put in dispute in outcome.
  local function judge(ops, names, outcome)
    if table.getn(ops) == 0 then return {} end
    local known, units = read_tickets(ops, names)
    read_answers(units)
    local fresh = check_tickets(ops, known, units, outcome)
    weigh(fresh, units, outcome)
    return fresh
  end

  -- The end is looked for once the units settled (over every hub, as last
  -- read) and those this batch settles add up to it.
  local function look_for_the_end(outcome, done)
    if outcome.done > 0 and done + outcome.done >= job.units then
      outcome.finished = leases.first_open_unit() == nil
    end
  end

  -- ops: {issue = {...}, revoke = {...}, answer = {...}}; lease_size: units to
  -- lease (0: none); done: the units settled, as last read. The outcome holds the answers' verdicts (by each op's
  -- place in its list), the units whose leases were renewed, the units
  -- settled or released, what they add to the hub's figures, whether the job
  -- is then finished, and the lease taken.
  return function(ops, lease_size, done)
    local outcome = {verdicts = {}, renewed = {}, decided = {}, released = {}, done = 0, total = 0, disputed = 0}
    local names = names_of(ops.issue)
    renew(ops.issue, outcome)
    give_backs(ops.revoke)
    local fresh = judge(ops.answer, names, outcome)
    store(names, fresh, outcome)
    look_for_the_end(outcome, done)
    if lease_size > 0 and not outcome.finished then outcome.lease = leases.take(lease_size) end
    return outcome
  end
end

return M
