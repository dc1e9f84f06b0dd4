-- The device root's uci configuration through OpenWrt's Lua binding of libuci: a cursor
-- on <root>/etc/config that saves its changes in <root>/var/state. Values go to the
-- library as they are, never through a shell.
--   get(path)          -> value | nil   ("config.section[.option]"; a section gives its type)
--   set(path, value)   -> true | nil, error (config.section makes a section of that type)
--   commit(config)     -> true | nil, error
--   root()             -> the root ("" without one)
local uci = require "uci"

local M = {}

function M.root()
	return ((os.getenv("ZQMAP_ROOT") or ""):gsub("/+$", ""))
end

-- A fresh cursor per dispatched call (see within), so every call sees what others
-- committed or saved; the store's functions of one call share it.
local held

local function fresh_cursor()
	local env = os.getenv("ZQMAP_ROOT")
	local root = M.root()
	if env and env ~= "" and root:sub(1, 1) ~= "/" then
		return nil, "the system root is not an absolute path"
	end
	-- Every cursor also reads the staged changes of the machine's /tmp/.uci, which anyone
	-- may make; with that folder there, nothing of it reaches the root.
	local probe = io.open("/tmp/.uci", "r")
	if probe then
		probe:close()
		return nil, "/tmp/.uci exists on this machine"
	end
	return uci.cursor(root .. "/etc/config", root .. "/var/state")
end

local function cursor()
	if held then return held end
	return fresh_cursor()
end

-- pcall(fn, ...) with one cursor for every store call fn makes: a package is read once
-- per call, not once per value.
function M.within(fn, ...)
	held = fresh_cursor()
	local res = {pcall(fn, ...)}
	held = nil
	return unpack(res, 1, table.maxn(res))
end

local function split(path)
	return path:match("^([^.]+)%.([^.]+)%.?([^.]*)$")
end

function M.get(path)
	local c = cursor()
	local config, section, option = split(path)
	if not c or not config then return nil end
	local v
	if option ~= "" then v = c:get(config, section, option) else v = c:get(config, section) end
	if type(v) == "table" then v = table.concat(v, " ") end
	return v
end

function M.set(path, value)
	local c, err = cursor()
	if not c then return nil, err end
	local config, section, option = split(path)
	if not config then return nil, "invalid path" end
	local ok
	if option ~= "" then ok = c:set(config, section, option, value) else ok = c:set(config, section, value) end
	if not ok or not c:save(config) then return nil, "uci refused " .. path end
	return true
end

function M.commit(config)
	local c, err = cursor()
	if not c then return nil, err end
	if not c:commit(config) then return nil, "uci refused the commit of " .. config end
	return true
end

return M
