-- The units a hub of a job kept in MariaDB holds under its leases
-- (database_job.lua), in memory: each with the tickets stored for it and not
-- yet handed out, the names it went to, and the last second in which the hub
-- may still hand it out; and how many hand-outs the claims of the coming
-- seconds want (leased in few large batches rather than many small ones).
-- Made with the job's quorum:
--
--   local hand = require("database_hand").new(quorum)
--   hand.take(entry, deadline, renew_after)
--                               -- a unit leased: {number, first, last, tickets, names}; it may be handed
--                               -- out until second `deadline`, and one after second `renew_after` renews
--                               -- its lease
--   hand.extend(entry, deadline) -- its lease renewed: handed out until then
--   hand.pick(worker, now)      -> entry, ticket: a hand-out for the worker, or nil
--   hand.given_back(entry)      -- a hand-out of it given back
--   hand.restore(entry, ticket) -- a ticket stored anew for a unit given back
--   hand.let_go(entry)          -- the unit is settled, or its lease lost or about to end
--   hand.held(number)           -> its entry while the hub holds it
--   hand.claimed(now)           -- a worker asked
--   hand.short(now)             -> hand-outs wanted beyond those held, once those held fall to
--                                  half of what the claims of the coming seconds want; else 0
--   hand.out(now)               -> units handed out whose lease holds; entries past their deadline are let go

local AHEAD_SECONDS = 2   -- hand-outs held ahead: as many as workers asked for in this many seconds
local SKIP_LIMIT = 32     -- entries a pick looks past (the worker had them already)

local M = {}

function M.new(quorum)
  local hand = {}
  local held = {}           -- unit number -> entry
  local order = {}          -- entries with tickets to hand out, oldest first: order[first .. last]
  local first, last = 1, 0
  local ready = 0           -- tickets held, not yet handed out
  local claims = {}         -- second -> claims in it, over the last AHEAD_SECONDS

  function hand.held(number) return held[number] end

  local function enqueue(entry, front)
    if entry.queued then return end
    entry.queued = true
    if front then
      first = first - 1
      order[first] = entry
    else
      last = last + 1
      order[last] = entry
    end
  end

  function hand.take(entry, deadline, renew_after)
    entry.deadline, entry.renew_after = deadline, renew_after
    entry.outstanding = 0
    held[entry.number] = entry
    ready = ready + table.getn(entry.tickets)
    enqueue(entry)
  end

  function hand.let_go(entry)
    if entry.gone then return end
    entry.gone = true
    ready = ready - table.getn(entry.tickets)
    entry.tickets = {}
    if held[entry.number] == entry then held[entry.number] = nil end
  end

  function hand.extend(entry, deadline) entry.deadline = deadline end

  function hand.given_back(entry) entry.outstanding = math.max(0, entry.outstanding - 1) end

  function hand.restore(entry, ticket)
    if entry.gone then return end
    table.insert(entry.tickets, ticket)
    ready = ready + 1
    enqueue(entry, true)
  end

  local function usable(entry, now)
    if now > entry.deadline then hand.let_go(entry) end
    return not entry.gone and entry.tickets[1] ~= nil
  end

  -- Takes entries that have nothing more to hand out off the front.
  local function drop_spent(now)
    while first <= last and not usable(order[first], now) do
      order[first].queued = false
      order[first] = nil
      first = first + 1
    end
  end

  function hand.pick(worker, now)
    drop_spent(now)
    local skipped = 0
    for i = first, last do
      local entry = order[i]
      if usable(entry, now) then
        if quorum == 1 or not entry.names[worker] then
          local ticket = table.remove(entry.tickets)
          ready = ready - 1
          entry.names[worker] = true
          entry.outstanding = entry.outstanding + 1
          drop_spent(now)
          return entry, ticket
        end
        skipped = skipped + 1
        if skipped > SKIP_LIMIT then break end
      end
    end
    return nil
  end

  function hand.claimed(now)
    if not claims[now] then
      for second in pairs(claims) do
        if second <= now - AHEAD_SECONDS then claims[second] = nil end
      end
    end
    claims[now] = (claims[now] or 0) + 1
  end

  function hand.short(now)
    local wanted = 0
    for second, count in pairs(claims) do
      if second > now - AHEAD_SECONDS then wanted = wanted + count end
    end
    if ready * 2 > wanted then return 0 end
    return wanted - ready
  end

  function hand.out(now)
    local out = 0
    for _, entry in pairs(held) do
      usable(entry, now)
      if not entry.gone and entry.outstanding > 0 then out = out + 1 end
    end
    return out
  end

  return hand
end

return M
