-- Two script threads hand the interpreter lock back and forth with
-- schedule_thread for a few seconds; prints each one's share of the turns
-- and the hand-offs per second.
local seconds = 3
local turns, handoffs, last = {0, 0}, 0, nil
local done = SemaCreate(0, 2)
local stop = os.time() + seconds + 1
while os.time() < stop - seconds do end  -- start on a second boundary

for me = 1, 2 do
  create_thread(function()
    while os.time() < stop do
      turns[me] = turns[me] + 1
      if last ~= me then handoffs = handoffs + 1; last = me end
      schedule_thread()
    end
    SemaSignal(done)
  end)
end
SemaWait(done)
SemaWait(done)

local total = turns[1] + turns[2]
print(string.format("script threads: turns %d / %d  shares %.1f%% / %.1f%%  hand-offs/s %.0f",
  turns[1], turns[2], 100 * turns[1] / total, 100 * turns[2] / total, handoffs / seconds))
