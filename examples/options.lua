-- The script's command-line options: `--name value` pairs among the
-- arguments the host gives in the global `arg`.
--
--   local option = require("options").get
--   option(name, default)  -> the value after --name, or default

local options = {}

function options.get(name, default)
  for i = 1, table.getn(arg) do
    if arg[i] == "--" .. name and arg[i + 1] then return arg[i + 1] end
  end
  return default
end

return options
