-- The MariaDB connection of a job kept in the database (database_job.lua):
-- statements, transactions run again where the database refused them or
-- went out of reach for a while, and the turn that lets one thread at a
-- time use the connection.
--
-- A refused transaction (deadlock 1213, also how Galera reports a failed
-- certification; lock wait timeout 1205) is run again; a lost or refused
-- connection, and a Galera node that is not ready or was cut off from its
-- cluster's majority, are tried again with growing pauses for up to
-- PATIENCE_SECONDS before the job gives up: the link notes why
-- (link.failure()) and asks the server to stop. A statement the database leaves
-- unanswered for STATEMENT_SECONDS counts as a lost connection, so a stalled
-- database holds no thread for longer. The database closes the connection
-- once it stays silent for a lease (at least SILENT_SECONDS): a hub that
-- died or lost its network in the middle of a transaction would otherwise
-- keep the rows it locked (its units) from the other hubs for hours. A
-- transaction may run twice (its commit may have landed before the
-- connection was lost), so every body is written to do no harm the second
-- time.
--
-- Made from the job's settings (db: host, port, user, database, password;
-- lease_seconds; stop(); stopping()):
--
--   local link = require("database_connection").new(settings)
--   link.run(body), link.holding_turn(action)       -- below
--   link.query(sql), link.select_rows(sql), link.first_row(sql)
--   link.text(text), link.list(items, format)        -- SQL literals
--   link.give_up(reason)   -- the job cannot go on: note why (the first reason stays) and stop the server
--   link.failure()         -> the reason given up for, or nil
--   link.retries()         -> transactions run again so far

local hex = require("hex")

local ATTEMPTS = 10                   -- runs of a refused transaction before the job gives up
local PATIENCE_SECONDS = 40           -- how long the database may stay out of reach
local LONGEST_PAUSE_SECONDS = 4       -- between attempts to reach it again
local STATEMENT_SECONDS = 10          -- a statement unanswered this long counts as a lost connection
local SILENT_SECONDS = 5              -- the least the database lets the connection stay silent

local function found(text, pattern) return string.find(text, pattern, 1, true) ~= nil end

-- A refusal that a new run of the transaction can get past.
local function refused(err)
  return found(err, "try restarting transaction")
end

-- A Galera node that is not synced, or is cut off from the cluster's
-- majority (the primary component), refuses every transaction until it
-- rejoins: for the job, its database is out of reach meanwhile.
local function node_apart(err)
  return found(err, "WSREP has not yet prepared node") or found(err, "Primary Component")
end

local function connection_lost(err)
  return found(err, "has gone away") or found(err, "Lost connection")
end

-- A connect that no waiting will mend.
local function refused_for_good(err)
  return found(err, "Access denied") or found(err, "Unknown database")
end

-- Any text (a worker's name comes from the worker) as an SQL literal.
local function text(value)
  if value == "" then return "''" end
  return "X'" .. hex.encode(value) .. "'"
end

-- Numbers (or other items, with a format) as an SQL list.
local function list(items, format)
  local parts = {}
  for i, item in ipairs(items) do parts[i] = string.format(format or "%d", item) end
  return table.concat(parts, ",")
end

local M = {}

function M.new(settings)
  local link = {text = text, list = list}
  local db = settings.db
  local env = luasql.mysql()
  local con = nil
  local turn = SemaCreate(1, 1)         -- the connection serves one thread at a time
  local failure = nil
  local retries = 0

  local function connect()
    local connection, err = env:connect(db.database, db.user, db.password, db.host, db.port,
      {read_timeout = STATEMENT_SECONDS, write_timeout = STATEMENT_SECONDS})
    if not connection then return nil, err end
    -- Rows a lease looks at but does not take are not kept locked; every
    -- statement is in a transaction, which COMMIT ends and the next one begins.
    local silent = math.max(SILENT_SECONDS, settings.lease_seconds or 0)
    for _, statement in ipairs({"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", "SET autocommit = 0",
                                string.format("SET SESSION wait_timeout = %d", silent)}) do
      local ok
      ok, err = connection:execute(statement)
      if not ok then connection:close() return nil, err end
    end
    con = connection
    return true
  end

  -- Statements inside a transaction: a failure leaves by error() with the
  -- database's message in a table, which tells it apart from a fault in the script.
  function link.query(sql)
    local result, err = con:execute(sql)
    if not result then error({database = err}) end
    return result
  end

  function link.select_rows(sql)
    local cursor = link.query(sql)
    local rows, row = {}, cursor:fetch({})
    while row do
      table.insert(rows, row)
      row = cursor:fetch({})
    end
    cursor:close()
    return rows
  end

  function link.first_row(sql) return link.select_rows(sql)[1] end

  local function in_transaction(body)
    local value = body()
    link.query("COMMIT")
    return value
  end

  -- One run of a transaction: "done" and the body's value; "refused",
  -- "unreachable" or "failed" and the database's message; or "fault" and the
  -- script's own error.
  local function attempt(body)
    if not con then
      local ok, err = connect()
      if not ok then return refused_for_good(err) and "failed" or "unreachable", err end
    end
    local ok, value = pcall(in_transaction, body)
    if ok then return "done", value end
    if type(value) ~= "table" then con:execute("ROLLBACK") return "fault", value end
    if connection_lost(value.database) then
      con:close()
      con = nil                 -- the next run connects afresh
      return "unreachable", value.database
    end
    con:execute("ROLLBACK")
    if node_apart(value.database) then return "unreachable", value.database end
    return refused(value.database) and "refused" or "failed", value.database
  end

  function link.give_up(reason)
    failure = failure or reason
    settings.stop()
  end

  function link.failure() return failure end
  function link.retries() return retries end

  -- Runs body() as one transaction, again while the database refuses it or is
  -- out of reach for a while; the caller holds the turn. Returns the body's
  -- value, or nil once the job has given up on the database.
  function link.run(body)
    local refusals, unreachable_since, pause = 0, nil, 1
    while not failure do
      local outcome, value = attempt(body)
      if outcome == "done" then return value end
      if outcome == "fault" then error(value, 0) end
      if outcome == "failed" then link.give_up(value) break end
      retries = retries + 1
      if outcome == "refused" then
        refusals = refusals + 1
        if refusals >= ATTEMPTS then link.give_up(value) break end
        if refusals > 2 then sleep(1) end
      else
        unreachable_since = unreachable_since or os.time()
        if settings.stopping() or os.time() - unreachable_since >= PATIENCE_SECONDS then
          link.give_up(value)
          break
        end
        sleep(pause)
        pause = math.min(pause * 2, LONGEST_PAUSE_SECONDS)
      end
    end
    return nil
  end

  function link.holding_turn(action)
    SemaWait(turn)
    local ok, a, b = pcall(action)
    SemaSignal(turn)
    if not ok then error(a, 0) end
    return a, b
  end

  return link
end

return M
