-- What the operator sees of a job, once a second: the progress line and,
-- with a metrics file, the same figures in Prometheus' text exposition
-- format for node_exporter's textfile collector. Made by vokserver.lua:
--
--   local show = require("progress").new(job_name, units, metrics_path)
--   show(p)   -- p as job.progress() returns it: {done=, total=, out=, waiting=, disputed=, workers=},
--             -- and pool = net_ServerFigures() (nil before the server listens)
--
-- The file is written beside itself under a name no one can foresee
-- (FILE.<32 random hex digits>.tmp, so no link can be laid there for it to
-- write through) and renamed over FILE, which replaces FILE itself, a link
-- included: a reader sees the old figures or the new, never half of them.
-- (Windows renames over no file: there FILE is removed first, and a reader
-- may find none for a moment.)

local random_word = require("ticket").new

local RENAMES_OVER_NO_FILE = string.sub(package.config, 1, 1) == "\\"   -- Windows
local RATE_WINDOW_SECONDS = 60   -- units per minute are measured over at most this long

local function duration(seconds)
  if not seconds then return "unknown" end
  return string.format("%d:%02d:%02d", math.floor(seconds / 3600), math.floor(math.mod(seconds, 3600) / 60),
                       math.floor(math.mod(seconds, 60)))
end

local METRICS = {
  {"vok_job_units", "Work units of the job.", "units"},
  {"vok_job_units_done", "Units whose count is settled.", "done"},
  {"vok_job_units_out", "Units handed out whose lease has not ended.", "out"},
  {"vok_job_units_waiting", "Units answered, waiting for more answers before they count.", "waiting"},
  {"vok_job_units_disputed", "Units whose answers disagree, not yet settled.", "disputed"},
  {"vok_job_workers", "Worker names seen within the last lease period.", "workers"},
  {"vok_job_units_per_minute", "Units settled per minute, over the last minute.", "rate"},
  {"vok_job_seconds_left", "Estimated seconds until the job is finished (NaN: unknown).", "left"},
  {"vok_job_primes", "Primes counted in the settled units.", "total"},
  {"vok_server_slots", "Conversations the server's pool serves at once.", "slots"},
  {"vok_server_slots_busy", "Of those, serving a conversation now.", "busy"},
}

local M = {}

-- The function that shows one second's progress.
function M.new(job_name, units, metrics_path)
  local samples = {}               -- {time, done}, oldest first, spanning the rate window
  local metrics_error = nil        -- the last failure to write the file, printed once

  local function units_per_minute(now, done)
    table.insert(samples, {now, done})
    while now - samples[1][1] > RATE_WINDOW_SECONDS do table.remove(samples, 1) end
    local oldest = samples[1]
    if now == oldest[1] then return 0 end
    return (done - oldest[2]) * 60 / (now - oldest[1])
  end

  local function write_metrics(figures)
    local lines = {}
    for _, metric in ipairs(METRICS) do
      local value = figures[metric[3]]
      table.insert(lines, string.format("# HELP %s %s\n# TYPE %s gauge\n%s{job=\"%s\"} %s\n", metric[1], metric[2],
                                        metric[1], metric[1], job_name, value and string.format("%.0f", value) or "NaN"))
    end
    local temporary = metrics_path .. "." .. random_word() .. ".tmp"
    local file, err = io.open(temporary, "w")
    local ok = file and file:write(table.concat(lines))
    if file then ok = file:close() and ok end
    if ok then
      ok, err = os.rename(temporary, metrics_path)
      if not ok and RENAMES_OVER_NO_FILE and os.remove(metrics_path) then
        ok, err = os.rename(temporary, metrics_path)
      end
    end
    if file and not ok then os.remove(temporary) end
    if not ok and err ~= metrics_error then print("metrics: cannot write " .. tostring(err)) end
    metrics_error = not ok and err or nil
  end

  return function(p)
    local rate = units_per_minute(os.time(), p.done)
    local left = rate > 0 and (units - p.done) * 60 / rate or nil
    local pool = p.pool or {}
    print(string.format("progress: %d of %d units done, %d out, %d waiting for more answers, %d in dispute, "
                        .. "%d workers, %d units/min, %s left%s",
                        p.done, units, p.out, p.waiting, p.disputed, p.workers, rate, duration(left),
                        pool.slots and string.format(", pool %d of %d busy", pool.busy, pool.slots) or ""))
    if metrics_path then
      write_metrics({units = units, done = p.done, out = p.out, waiting = p.waiting, disputed = p.disputed,
                     workers = p.workers, rate = rate, left = left, total = p.total, slots = pool.slots,
                     busy = pool.busy})
    end
  end
end

return M
