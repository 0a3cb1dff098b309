-- Tickets: the unguessable word issued with each assignment of a work unit,
-- so that a result counts only from the worker the unit was handed to.
-- Loaded by the job stores the way vokserver.lua loads them:
--
--   local new_ticket = assert(loadfile(settings.directory .. "ticket.lua"))()
--   new_ticket()  -> 32 hex digits: 128 bits from the system's random source
--
-- The random source is the operating system's cryptographic one, through the
-- host's random_bytes; a failing source raises an error.

local TICKET_BYTES = 16

return function()
  local bytes = random_bytes(TICKET_BYTES)
  return (string.gsub(bytes, ".", function(c) return string.format("%02x", string.byte(c)) end))
end
