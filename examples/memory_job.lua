-- The prime-count job kept in this server's memory: it lives and dies with
-- the process. Loaded by vokserver.lua, which passes the job's settings and
-- gets back the job object its protocol code drives.
--
-- Only the thread that holds the interpreter lock runs Lua, and nothing
-- below blocks between reading and updating the tables, so no further
-- locking is needed.

local settings = ...

local job = {units = 0, limit = settings.limit}
local ranges = {}         -- unit number -> {first, last}
local pending = {}        -- unit numbers not yet handed out (a stack)
local in_flight = {}      -- unit number -> number of clients working on it
local results = {}        -- unit number -> prime count
local done_count = 0

for first = 0, settings.limit - 1, settings.unit_size do
  job.units = job.units + 1
  ranges[job.units] = {first, math.min(first + settings.unit_size, settings.limit) - 1}
  table.insert(pending, 1, job.units)
end

-- The next unit for a client: a pending one, or else one that others are
-- still working on (its first result wins), so a stalled client cannot hold
-- the job up. Returns {number, first, last}; nil when none is left.
function job.claim()
  local n = table.remove(pending)
  if not n then
    for candidate in pairs(in_flight) do
      if not results[candidate] then n = candidate break end
    end
  end
  if not n then return nil end
  in_flight[n] = (in_flight[n] or 0) + 1
  return {number = n, first = ranges[n][1], last = ranges[n][2]}
end

function job.give_back(unit)
  local n = unit.number
  in_flight[n] = in_flight[n] - 1
  if in_flight[n] == 0 then
    in_flight[n] = nil
    if not results[n] then table.insert(pending, n) end
  end
end

-- Records a unit's count, the first answer only; true when that was the last unit.
function job.record(unit, count)
  if not results[unit.number] then
    results[unit.number] = count
    done_count = done_count + 1
  end
  job.give_back(unit)
  return done_count == job.units
end

-- Units done and the primes they hold so far.
function job.progress()
  local total = 0
  for _, count in pairs(results) do total = total + count end
  return done_count, total
end

return job
