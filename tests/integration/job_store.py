"""Lua helpers that drive the MariaDB job store (examples/database_job.lua)
directly, as the work server does, from small test scripts."""
import os

from example_job import EXAMPLES

# Put after database.PRELUDE (or any chunk defining DB); needs VOK_EXAMPLES.
STORE = """
STOP = {requested = false}
-- A hub of the job NAME: the store loaded with the work server's settings.
function open_store(name, limit, unit, options)
  options = options or {}
  local settings = {
    db = {host = DB.host, port = DB.port, user = DB.user, password = DB.password, database = DB.name},
    job = name, limit = limit, unit_size = unit, lease_seconds = options.lease or 30,
    quorum = options.quorum,
    stop = function() STOP.requested = true end,
    stopping = function() return STOP.requested or (options.stopping and options.stopping()) end,
  }
  package.path = os.getenv("VOK_EXAMPLES") .. "/?.lua;" .. package.path
  return require("database_job").new(settings)
end

function primes(first, last)
  local count = 0
  for n = math.max(first, 2), last do
    local prime = true
    for d = 2, math.floor(math.sqrt(n)) do
      if math.mod(n, d) == 0 then prime = false break end
    end
    if prime then count = count + 1 end
  end
  return count
end

-- A unit for NAME, once the hub has one in hand: a claim never waits for
-- the database, so the first claims of a hub find nothing leased yet.
function claim(job, name)
  while true do
    local unit, wait = job.claim(name)
    if unit or not wait or job.failure() then return unit end
    sleep(wait)
  end
end

-- A worker called NAME: claims units and records answer(unit) until the
-- job is finished; returns the answers accepted and refused.
function work(job, name, answer)
  answer = answer or function(unit) return primes(unit.first, unit.last) end
  local accepted, refused = 0, 0
  while true do
    local unit, wait = job.claim(name)
    if not unit then
      if not wait or job.failure() then break end
      sleep(wait)
    elseif job.record(unit.number, answer(unit), unit.ticket, name) then
      accepted = accepted + 1
    else
      refused = refused + 1
    end
  end
  return accepted, refused
end

-- Runs work() for each name on script threads of its own; returns once all are done.
function work_together(job, names, answers)
  local done = SemaCreate(0, table.getn(names))
  for _, name in ipairs(names) do
    create_thread(function()
      work(job, name, answers and answers[name])
      SemaSignal(done)
    end)
  end
  for _ in ipairs(names) do SemaWait(done) end
end
"""


def store_env(settings):
    """The environment for a store script: the database and the examples' directory."""
    return dict(os.environ, VOK_EXAMPLES=EXAMPLES, **settings)
