-- Shared by the bench's controllers: table-driven dispatch of forms, field checks,
-- writes to the device root's uci configuration and the call log <root>/var/log/luci.log.
-- Values are data only: they go to the store as they are and are never logged.
local uci = require "luci.zqbench.store"

local M = {}

-- Names shown in the log: form, operation and field names, never values.
local function shown(name)
	if type(name) ~= "string" then return "-" end
	return (name:gsub("[^%w_.-]", "?"))
end

function M.log(line)
	local f = io.open(uci.root() .. "/var/log/luci.log", "a")
	if f then
		f:write(line, "\n")
		f:close()
	end
end

-- ---- checks: each takes the value and answers true when it may be stored ----

local function plain(v, max)
	return type(v) == "string" and #v <= max and not v:find("%c")
end

function M.text(max)
	return function(v) return plain(v, max) end
end

function M.one_of(...)
	local set = {}
	for _, s in ipairs({...}) do set[s] = true end
	return function(v) return type(v) == "string" and set[v] == true end
end

M.onoff = M.one_of("on", "off")

function M.ssid(v)
	return plain(v, 32) and #v >= 1
end

-- A passphrase: empty (open BSS), 8 to 63 characters, or 64 hexadecimal digits.
function M.passphrase(v)
	if not plain(v, 64) then return false end
	if #v == 64 then return v:find("^%x+$") ~= nil end
	return #v == 0 or #v >= 8
end

function M.number(max)
	return function(v)
		return type(v) == "string" and v:find("^%d+$") ~= nil and #v <= 10 and tonumber(v) <= max
	end
end

function M.mac_dash(v)
	return type(v) == "string" and v:find("^%x%x%-%x%x%-%x%x%-%x%x%-%x%x%-%x%x$") ~= nil
end

-- ---- writes: a list of {config, section, section type, option, value} ----

-- Sets every option (making a missing section with its type) and commits the packages
-- touched, one by one. nil and a reason on the first failure.
function M.apply(writes)
	local packages, order = {}, {}
	for _, w in ipairs(writes) do
		local config, section, stype, option, value = w[1], w[2], w[3], w[4], w[5]
		local at = config .. "." .. section
		if not uci.get(at) then
			local ok, err = uci.set(at, stype)
			if not ok then return nil, "section " .. at .. ": " .. tostring(err) end
		end
		local ok, err = uci.set(at .. "." .. option, value)
		if not ok then return nil, at .. "." .. option .. ": " .. tostring(err) end
		if not packages[config] then
			packages[config] = true
			order[#order + 1] = config
		end
	end
	for _, config in ipairs(order) do
		local ok, err = uci.commit(config)
		if not ok then return nil, "commit " .. config .. ": " .. tostring(err) end
	end
	return true
end

-- A form operation over a field table: each given field is checked, then written.
-- fields[key] = {check = fn, to = {config, section, type, option} or fn(value) -> that or nil}
-- after(args) runs once everything is stored.
function M.writer(fields, after)
	return function(args)
		local writes, names = {}, {}
		for key, value in pairs(args) do
			if key ~= "form" and key ~= "operation" then
				local f = fields[key]
				if not f then return nil, "unknown field " .. shown(key) end
				if not f.check(value) then return nil, "bad field " .. shown(key) end
				local to = f.to
				if type(to) == "function" then to = to(value) end
				if to then
					writes[#writes + 1] = {to[1], to[2], to[3], to[4], value}
				end
				names[#names + 1] = key
			end
		end
		local ok, err = M.apply(writes)
		if not ok then return nil, err end
		table.sort(names)
		if after then after(args) end
		return {written = tostring(#writes)}, nil, names
	end
end

-- dispatch(args) over forms[form][operation]; answers {success = true, data = ...}
-- or {success = false}, and logs the call.
function M.dispatcher(controller, forms)
	return function(args)
		if type(args) ~= "table" then
			M.log(controller .. " - - refused: no argument table")
			return {success = false}
		end
		local head = controller .. " " .. shown(args.form) .. " " .. shown(args.operation)
		local ops = type(args.form) == "string" and forms[args.form]
		local handler = ops and type(args.operation) == "string" and ops[args.operation]
		if not handler then
			M.log(head .. " refused: no such form")
			return {success = false}
		end
		local ok, data, err, names = uci.within(handler, args)
		if not ok then
			M.log(head .. " refused: error")
			return {success = false}
		end
		if data == nil then
			M.log(head .. " refused: " .. tostring(err))
			return {success = false}
		end
		M.log(head .. " ok" .. (names and #names > 0 and (" " .. table.concat(names, " ")) or ""))
		return {success = true, data = data}
	end
end

return M
