-- Records that expire in the order they are added, as leases of one length
-- do: each record has `expires` (a time) and `live` (false once it ended
-- some other way, which leaves it in the queue until it reaches the front).
--
--   local queue = require("expiry_queue").new(expired)
--   queue.add(record)
--   queue.expire(now)   -- takes off the front the records that ended, and those
--                       -- whose time passed, calling expired(record) for the latter
--   queue.oldest()      -> the record at the front, or nil

local expiry_queue = {}

function expiry_queue.new(expired)
  local queue = {}
  local records, head, tail = {}, 1, 0

  function queue.add(record)
    tail = tail + 1
    records[tail] = record
  end

  function queue.expire(now)
    while head <= tail do
      local record = records[head]
      if record.live and record.expires > now then return end
      records[head] = nil
      head = head + 1
      if record.live then expired(record) end
    end
  end

  function queue.oldest() return records[head] end

  return queue
end

return expiry_queue
