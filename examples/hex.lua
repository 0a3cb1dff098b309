-- Bytes as text of hex digits, two lowercase digits a byte.
--
--   local hex = require("hex")
--   hex.encode(bytes)  -> "00ff..."

local hex = {}

function hex.encode(bytes)
  return (string.gsub(bytes, ".", function(c) return string.format("%02x", string.byte(c)) end))
end

return hex
