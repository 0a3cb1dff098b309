-- The hub a user would write without vokserver: the example's own job
-- bookkeeping (examples/memory_job.lua, unchanged) behind the same frames and
-- protocol, in plain Lua 5.1 on LuaSocket and copas: one thread, a coroutine
-- per connection. The hub benchmark's "copas" target (run-hub-bench.sh).
-- Its limits: LuaSocket's select takes no descriptor above 1023, so at most
-- about a thousand connections may be open at once; it has no TLS, database
-- job, quorum option, per-address limit or metrics; SIGINT ends it with Lua's
-- "interrupted!", so its figures are the progress line it prints each second.
--
--   lua5.1 copas_hub.lua EXAMPLES_DIR PORT LIMIT UNIT
local socket = require "socket"
local copas = require "copas"

io.stdout:setvbuf("line")

local LEASE_SECONDS = 30
local QUIET_CONVERSATION_SECONDS = 5
local CONVERSATION_REQUESTS = 100
local HEADER_SIZE, MAX_PAYLOAD = 8, 256

-- The tickets take vokserver's random_bytes: here from the system's random source.
function random_bytes(n)
  local source = assert(io.open("/dev/urandom", "rb"))
  local bytes = source:read(n)
  source:close()
  return bytes
end

package.path = arg[1] .. "/?.lua;" .. package.path
local settings = {limit = tonumber(arg[3]), unit_size = tonumber(arg[4]), lease_seconds = LEASE_SECONDS, quorum = 1}
local port = tonumber(arg[2])
local job = require("memory_job").new(settings)

local widest_unit = job.units > 1 and math.floor((job.limit - 1) / (job.units - 1)) or job.limit
local most_primes = math.floor(widest_unit / 2) + 1

local function frame(payload)
  local n = string.len(payload)
  return "VOK\0" .. string.char(n % 256, math.floor(n / 256) % 256, math.floor(n / 65536) % 256,
                                math.floor(n / 16777216) % 256) .. payload
end

-- The next frame's payload, or nil when the peer closed, was silent too long
-- or sent something that is not a frame of at most MAX_PAYLOAD bytes.
local function receive_frame(client)
  local header = client:receive(HEADER_SIZE)
  if not header or string.sub(header, 1, 4) ~= "VOK\0" then return nil end
  local a, b, c, d = string.byte(header, 5, 8)
  local length = a + b * 256 + c * 65536 + d * 16777216
  if length > MAX_PAYLOAD then return nil end
  if length == 0 then return "" end
  return client:receive(length)
end

local anonymous = 0

local function answer_get(conversation, name)
  if conversation.holding then
    job.give_back(conversation.holding)
    conversation.holding = nil
  end
  if name == "" then
    anonymous = anonymous + 1
    name = conversation.name or ("anonymous-" .. anonymous)
  end
  conversation.name = name
  local unit, wait = job.claim(name)
  if unit then
    conversation.holding = unit
    return string.format("WORK %d %d %d %s", unit.number, unit.first, unit.last, unit.ticket)
  end
  return wait and string.format("WAIT %d", wait) or "DONE"
end

local function answer_result(conversation, n, count, ticket)
  n, count = tonumber(n), tonumber(count)
  local holding = conversation.holding
  if holding and holding.number == n and holding.ticket == ticket then conversation.holding = nil end
  if ticket == "" or n < 1 or n > job.units or count > most_primes then return "REJECTED" end
  return job.record(n, count, ticket) and "OK" or "REJECTED"
end

local function answer(conversation, request)
  if request == "GET" then return answer_get(conversation, "") end
  local _, _, name = string.find(request, "^GET ([%w_.:@-]+)$")
  if name and string.len(name) <= 64 then return answer_get(conversation, name) end
  local _, _, n, count, ticket = string.find(request, "^RESULT (%d+) (%d+) ?(%x*)$")
  if n then return answer_result(conversation, n, count, ticket) end
  return nil
end

local function converse(raw)
  local client = copas.wrap(raw)
  client:settimeout(QUIET_CONVERSATION_SECONDS)
  local conversation = {}
  for _ = 1, CONVERSATION_REQUESTS do
    local request = receive_frame(client)
    local reply = request and answer(conversation, request)
    if not reply or not client:send(frame(reply)) then break end
  end
  raw:close()
end

-- The longest listen queue the system gives, as vokserver asks for.
copas.addserver(assert(socket.bind("*", port, 4096)), converse)
print(string.format("copas hub counting primes below %d in %d units on port %d", job.limit, job.units, port))
-- copas.loop with the progress line once a second (Debian's copas has no sleep of its own).
local next_progress = socket.gettime() + 1
while true do
  copas.step(0.1)
  if socket.gettime() >= next_progress then
    next_progress = next_progress + 1
    local p = job.progress()
    print(string.format("copas hub: %d units done (%d primes so far), %d out", p.done, p.total, p.out))
  end
end
