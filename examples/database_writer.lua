-- The script thread that owns a job's writes (database_job.lua). Whatever
-- the hub's threads queue while one transaction runs goes into the next one,
-- so one commit serves every thread that waits for one, and a thread that
-- needs nothing committed does not wait at all. Made with the job's
-- connection and the function that writes a batch:
--
--   local writer = require("database_writer").new(link, write_batch, due)
--   writer.queue(op)    -- written in the next transaction; returns at once
--   writer.commit(op)   -- the same, and returns once that transaction is committed
--                       -- (or the job gave up on the database: link.failure(), and
--                       -- nothing more is written)
--   writer.rouse()      -- a transaction is due (due() says so) even with nothing queued
--
-- write_batch(ops) runs with the connection's turn held; due() tells
-- whether a transaction is wanted with nothing queued (units to lease). The
-- threads that wait for a batch all wait on one semaphore, which the writer
-- deletes once the batch is committed: deleting it releases them all.

local M = {}

function M.new(link, write_batch, due)
  local writer = {}
  local queue = {}                          -- ops for the next transaction
  local committed = assert(SemaCreate(0, 1))   -- deleted once they are committed
  local wake = assert(SemaCreate(0, 1))
  local sleeping = false

  function writer.rouse()
    if sleeping then
      sleeping = false
      SemaSignal(wake)
    end
  end

  function writer.queue(op)
    table.insert(queue, op)
    writer.rouse()
  end

  function writer.commit(op)
    if link.failure() then return op end
    local batch_committed = committed
    writer.queue(op)
    SemaWait(batch_committed)
    return op
  end

  -- A fault in the script, which no new run of the transaction mends, ends the
  -- job as a database that stays out of reach does.
  local function write_next()
    local batch, batch_committed = queue, committed
    queue, committed = {}, assert(SemaCreate(0, 1))
    local ok, err = pcall(link.holding_turn, function() write_batch(batch) end)
    SemaDelete(batch_committed)
    if not ok then link.give_up(tostring(err)) end
  end

  create_thread(function()
    while true do
      if not queue[1] and (link.failure() or not due()) then
        sleeping = true
        SemaWait(wake)
      end
      write_next()
    end
  end)

  return writer
end

return M
