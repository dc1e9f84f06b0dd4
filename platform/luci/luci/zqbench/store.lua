-- The device root's uci configuration through OpenWrt's Lua binding of libuci: a cursor
-- on <root>/etc/config that saves its changes in <root>/var/state and takes override
-- packages from <root>/var/run/uci. Values go to the library as they are, never through
-- a shell.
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
	local c = uci.cursor(root .. "/etc/config", root .. "/var/state")
	-- libuci reads (and commits) a package of its override folder, /var/run/uci by
	-- default, in place of the one in etc/config: the root's own folder instead.
	if c and c.set_conf2dir then c:set_conf2dir(root .. "/var/run/uci") end
	return c
end

-- The machine's override folder holds the package: refused, as the machine's /tmp/.uci is
-- (a libuci without set_conf2dir would read it in place of the root's).
local function machine_override(config)
	local at = "/var/run/uci/" .. config
	local probe = io.open(at, "r")
	if probe then
		probe:close()
		return at .. " exists on this machine"
	end
end

local function cursor()
	if held then return held end
	return fresh_cursor()
end

-- libuci frees the folders a cursor was given but its override folder: a cursor gives
-- that back when it is done with (the one of a dispatched call at the call's end).
local function done(c)
	if c and c ~= held and c.set_conf2dir then c:set_conf2dir("") end
end

-- fn(cursor) with the call's cursor or a fresh one, given back after.
local function using(fn)
	local c, err = cursor()
	if not c then return nil, err end
	local res = {pcall(fn, c)}
	done(c)
	if not res[1] then error(res[2], 0) end
	return unpack(res, 2, table.maxn(res))
end

-- pcall(fn, ...) with one cursor for every store call fn makes: a package is read once
-- per call, not once per value.
function M.within(fn, ...)
	held = fresh_cursor()
	local res = {pcall(fn, ...)}
	local c = held
	held = nil
	done(c)
	return unpack(res, 1, table.maxn(res))
end

local function split(path)
	return path:match("^([^.]+)%.([^.]+)%.?([^.]*)$")
end

function M.get(path)
	local config, section, option = split(path)
	if not config or machine_override(config) then return nil end
	return (using(function(c)
		local v
		if option ~= "" then v = c:get(config, section, option) else v = c:get(config, section) end
		if type(v) == "table" then v = table.concat(v, " ") end
		return v
	end))
end

function M.set(path, value)
	local config, section, option = split(path)
	if not config then return nil, "invalid path" end
	local refused = machine_override(config)
	if refused then return nil, refused end
	return using(function(c)
		local ok
		if option ~= "" then ok = c:set(config, section, option, value) else ok = c:set(config, section, value) end
		if not ok or not c:save(config) then return nil, "uci refused " .. path end
		return true
	end)
end

function M.commit(config)
	local refused = machine_override(config)
	if refused then return nil, refused end
	return using(function(c)
		if not c:commit(config) then return nil, "uci refused the commit of " .. config end
		return true
	end)
end

return M
