-- Tickets: the unguessable word issued with each assignment of a work unit,
-- so that a result counts only from the worker the unit was handed to.
--
--   local ticket = require("ticket")
--   ticket.new()  -> 32 hex digits: 128 bits from the system's random source
--
-- The random source is the operating system's cryptographic one, through the
-- host's random_bytes, looked up when a ticket is made; a failing source
-- raises an error.

local hex = require("hex")

local TICKET_BYTES = 16

local ticket = {}

function ticket.new()
  return hex.encode(random_bytes(TICKET_BYTES))
end

return ticket
