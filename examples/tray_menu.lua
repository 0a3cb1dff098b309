-- A desktop front end: an icon in the system tray whose right-click menu
-- reports, opens the project's folder, or ends the program.
io.stdout:setvbuf("line")  -- lines show at once, also in a log file

local MOUSE_RIGHT_UP = 0x205
local STATUS, OPEN_FOLDER, QUIT = 1, 2, 3

local started = os.time()

function trayCB(window, message, wparam, lparam)
  if message ~= 1025 or lparam ~= MOUSE_RIGHT_UP then return end
  local menu = CreatePopupMenu()
  InsertMenuItem(menu, 0, 1, "&Status", STATUS)
  InsertMenuItem(menu, 1, 1, "&Open folder", OPEN_FOLDER)
  InsertMenuItem(menu, 2, 1, "&Quit", QUIT)
  local chosen = PopupMenu(window, menu)
  if chosen == STATUS then
    print("running for " .. os.time() - started .. " s")
  elseif chosen == OPEN_FOLDER then
    ShellExecute(nil, "open", EXEDIR, nil, nil, 1)
  elseif chosen == QUIT then
    os.exit(0)
  end
end

if not TrayIconAdd("vokserver", 1, nil, "vokserver " .. VOKversion) then
  print("no system tray on this desktop")
  return
end
print("icon in the tray; right-click it for the menu")
WinLoop()
