-- Tickets: the unguessable word issued with each assignment of a work unit,
-- so that a result counts only from the worker the unit was handed to.
-- Loaded by the job stores the way vokserver.lua loads them:
--
--   local new_ticket = assert(loadfile(settings.directory .. "ticket.lua"))()
--   new_ticket()  -> 32 hex digits: 128 bits from the system's random source
--
-- The random source is /dev/urandom, opened once and kept open; without it
-- no ticket can be made, and loading this module fails saying so.

local TICKET_BYTES = 16

local source, err = io.open("/dev/urandom", "rb")
if not source then error("tickets need the system's random source: " .. tostring(err)) end

return function()
  local bytes = source:read(TICKET_BYTES)
  if not bytes or string.len(bytes) ~= TICKET_BYTES then
    error("tickets need the system's random source: /dev/urandom gave too few bytes")
  end
  return (string.gsub(bytes, ".", function(c) return string.format("%02x", string.byte(c)) end))
end
