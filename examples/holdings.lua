-- The units each worker name, and each caller address, holds at once: no one
-- worker, nor one machine under many names, may take the units the others
-- wait for. Made by vokserver.lua with the job's lease:
--
--   local holdings = require("holdings").new(lease_seconds)
--   holdings.full(name, address)         -> true when either holds its most already
--   holdings.add(ticket, name, address)  -- a unit handed out with this ticket
--                                        -- (name nil: a caller held to its address's share only)
--   holdings.drop(ticket)                -- its worker answered or gave it back
--
-- A holding ends with its unit's lease at the latest.

local expiry_queue = require("expiry_queue")

local UNITS_PER_NAME = 8       -- an honest worker holds one unit, or one a thread
local UNITS_PER_ADDRESS = 32   -- a machine of many workers, or many behind one router

local function count(map, key, change)
  if key == nil then return end
  local n = (map[key] or 0) + change
  map[key] = n > 0 and n or nil
end

local M = {}

function M.new(lease_seconds)
  local holdings = {}
  local by_ticket = {}           -- ticket -> {name, address, expires, live}
  local by_name, by_address = {}, {}

  local function finish(record)
    record.live = false
    count(by_name, record.name, -1)
    count(by_address, record.address, -1)
  end

  local order = expiry_queue.new(function(record)   -- the same records in the order handed out
    by_ticket[record.ticket] = nil
    finish(record)
  end)

  function holdings.full(name, address)
    order.expire(os.time())
    return (name and by_name[name] or 0) >= UNITS_PER_NAME or (by_address[address] or 0) >= UNITS_PER_ADDRESS
  end

  function holdings.add(ticket, name, address)
    local record = {ticket = ticket, name = name, address = address, expires = os.time() + lease_seconds,
                    live = true}
    by_ticket[ticket] = record
    order.add(record)
    count(by_name, name, 1)
    count(by_address, address, 1)
  end

  function holdings.drop(ticket)
    local record = by_ticket[ticket]
    if not record then return end
    by_ticket[ticket] = nil
    finish(record)
  end

  return holdings
end

return M
