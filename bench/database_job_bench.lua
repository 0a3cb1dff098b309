-- One hub of bench/database_job_bench.py: opens a job kept in MariaDB with
-- the job store named in VOK_BENCH_STORE (a directory holding
-- database_job.lua), waits for "go" on the FIFO VOK_BENCH_GO, then runs
-- VOK_BENCH_WORKERS script threads that claim units and record their counts
-- with no pause between, as workers with no compute would, for at most
-- VOK_BENCH_SECONDS. Prints "recorded N" when they are done.
--
-- Stores before tickets had claim() -> {number, first, last} and
-- record(unit, count); both shapes are driven.

local function setting(name) return os.getenv("VOK_BENCH_" .. name) end

local directory = setting("STORE") .. "/"
local stopping = false
local settings = {
  db = {host = setting("DB_HOST"), port = tonumber(setting("DB_PORT")), user = setting("DB_USER"),
        password = os.getenv("VOK_DB_PASSWORD"), database = setting("DB_NAME")},
  job = setting("JOB"), limit = tonumber(setting("UNITS")), unit_size = 1, lease_seconds = 30,
  quorum = 1,
  stop = function() stopping = true end,
  stopping = function() return stopping end,
}
-- This tree's store is a module whose new() makes the job, with its modules
-- beside it; the baseline's file makes the job itself, and has a failure
-- field where this tree's has a function.
package.path = directory .. "?.lua;" .. package.path
local store = assert(loadfile(directory .. "database_job.lua"))(settings)
local job = store.new and store.new(settings) or store
local function failure() return type(job.failure) == "function" and job.failure() or job.failure end
if not job.open() then print("database: " .. tostring(failure())) return end
print("ready")
io.open(setting("GO")):read("*l")

local seconds, workers = tonumber(setting("SECONDS")), tonumber(setting("WORKERS"))
local started = os.time()
local recorded, running = 0, workers
local finished = SemaCreate(0, workers)

local function is_prime(n)
  if n < 2 then return false end
  for d = 2, math.floor(math.sqrt(n)) do
    if math.mod(n, d) == 0 then return false end
  end
  return true
end

local function work(name)
  while not stopping and os.time() - started < seconds do
    local unit, wait = job.claim(name)
    if not unit then
      if not wait then break end
      sleep(wait)
    else
      local count = is_prime(unit.first) and 1 or 0
      if unit.ticket then
        if job.record(unit.number, count, unit.ticket, name) then recorded = recorded + 1 end
      else
        job.record(unit, count)
        recorded = recorded + 1
      end
    end
  end
end

for n = 1, workers do
  create_thread(function()
    work("worker-" .. n)
    SemaSignal(finished)
  end)
end
for _ = 1, workers do SemaWait(finished) end
print("recorded " .. recorded)
