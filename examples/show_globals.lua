-- Prints what the host gives a script: its version, where it runs, its
-- arguments, and every function it registered.
print("vokserver " .. VOKversion .. ", executable directory " .. EXEDIR)
for i = 0, table.getn(arg) do print("arg[" .. i .. "] = " .. arg[i]) end

local names = {}
for name, value in pairs(_G) do
  if type(value) == "function" and string.find(name, "^%u") or
     ({sleep = 1, create_thread = 1, schedule_thread = 1, system = 1, raise = 1})[name] then
    table.insert(names, name)
  end
end
table.sort(names)
print("host functions: " .. table.concat(names, " "))

-- Two script threads taking turns at the interpreter lock.
local done = SemaCreate(0, 2)
for _, name in ipairs({"first", "second"}) do
  create_thread(function()
    for turn = 1, 3 do
      print(name .. " thread, turn " .. turn)
      schedule_thread()
    end
    SemaSignal(done)
  end)
end
SemaWait(done)
SemaWait(done)
print("both threads finished")
