-- The forms the module's component layer calls on the mesh network controller:
-- "sync_led" and "sync_time" (read / write), "firmware" (information and upgrade
-- status of this device and of the agents), "system" (factory / reboot).
-- Settings live in the root's uci package "zqsync", what the controller learns of each
-- agent in "zqsync_agents" (so reading the settings does not grow with the mesh); the
-- machine's clock is never set.
local form = require "luci.zqbench.form"
local uci = require "luci.zqbench.store"

local M = {}

local PKG = "zqsync"
local AGENTS = "zqsync_agents"

-- The store makes no package of its own: an empty file starts one.
local function ensure_package(pkg)
	local f = io.open(uci.root() .. "/etc/config/" .. (pkg or PKG), "a")
	if f then f:close() end
end

local function apply(writes, pkg)
	ensure_package(pkg)
	return form.apply(writes)
end

-- form.writer with the package made first.
local function writer(fields)
	local w = form.writer(fields)
	return function(args)
		ensure_package()
		return w(args)
	end
end

local function get(section, option, default)
	local v = uci.get(PKG .. "." .. section .. "." .. option)
	if v == nil then return default end
	return v
end

-- An integer text, a minus sign allowed.
local function integer(min, max)
	return function(v)
		if type(v) ~= "string" or not v:find("^%-?%d+$") or #v > 11 then return false end
		local n = tonumber(v)
		return n >= min and n <= max
	end
end

local yesno = form.one_of("yes", "no")

-- Host names and addresses only, or empty.
local function server(v)
	return type(v) == "string" and #v <= 63 and (v == "" or (v:find("^[%w.:-]+$") ~= nil and v:sub(1, 1) ~= "-"))
end

local function to(section, stype, option) return {PKG, section, stype, option} end

-- ---- sync_led ----
local led_fields = {
	enable = {check = form.onoff, to = to("led", "led", "enable")},
	nightEnable = {check = form.onoff, to = to("led", "led", "nightEnable")},
	startHour = {check = integer(0, 23), to = to("led", "led", "startHour")},
	startMin = {check = integer(0, 59), to = to("led", "led", "startMin")},
	endHour = {check = integer(0, 23), to = to("led", "led", "endHour")},
	endMin = {check = integer(0, 59), to = to("led", "led", "endMin")},
}

local function led_read()
	return {
		enable = get("led", "enable", "on"),
		nightEnable = get("led", "nightEnable", "off"),
		startHour = get("led", "startHour", "22"),
		startMin = get("led", "startMin", "0"),
		endHour = get("led", "endHour", "7"),
		endMin = get("led", "endMin", "0"),
	}
end

-- ---- sync_time: the clock values and the SNTP settings share the form ----
local time_fields = {
	year = {check = integer(0, 9999), to = to("time", "time", "year")},
	month = {check = integer(1, 12), to = to("time", "time", "month")},
	day = {check = integer(1, 31), to = to("time", "time", "day")},
	hour = {check = integer(0, 23), to = to("time", "time", "hour")},
	minute = {check = integer(0, 59), to = to("time", "time", "minute")},
	second = {check = integer(0, 59), to = to("time", "time", "second")},
	sntpcSuccess = {check = yesno, to = to("time", "time", "sntpcSuccess")},
	is24Hour = {check = yesno, to = to("sntp", "sntp", "is24Hour")},
	type = {check = integer(-2147483648, 2147483647), to = to("sntp", "sntp", "type")},
	ntpServer1 = {check = server, to = to("sntp", "sntp", "ntpServer1")},
	ntpServer2 = {check = server, to = to("sntp", "sntp", "ntpServer2")},
	dstEnable = {check = yesno, to = to("sntp", "sntp", "dstEnable")},
	timeZone = {check = integer(-2147483648, 2147483647), to = to("sntp", "sntp", "timeZone")},
	zoneId = {check = integer(-2147483648, 2147483647), to = to("sntp", "sntp", "zoneId")},
}
for _, k in ipairs({"startMonth", "startNumWeek", "startWeekDay", "startHour",
                    "endMonth", "endNumWeek", "endWeekDay", "endHour"}) do
	time_fields[k] = {check = integer(-2147483648, 2147483647), to = to("sntp", "sntp", k)}
end

local function time_read()
	-- Until the controller's time was written, the device reads the machine's clock.
	local now = os.date("*t")
	local d = {
		year = get("time", "year", tostring(now.year)),
		month = get("time", "month", tostring(now.month)),
		day = get("time", "day", tostring(now.day)),
		hour = get("time", "hour", tostring(now.hour)),
		minute = get("time", "minute", tostring(now.min)),
		second = get("time", "second", tostring(now.sec)),
		sntpcSuccess = get("time", "sntpcSuccess", "no"),
		is24Hour = get("sntp", "is24Hour", "yes"),
		type = get("sntp", "type", "0"),
		ntpServer1 = get("sntp", "ntpServer1", "pool.ntp.org"),
		ntpServer2 = get("sntp", "ntpServer2", ""),
		dstEnable = get("sntp", "dstEnable", "no"),
		timeZone = get("sntp", "timeZone", "0"),
		zoneId = get("sntp", "zoneId", "0"),
	}
	for _, k in ipairs({"startMonth", "startNumWeek", "startWeekDay", "startHour",
	                    "endMonth", "endNumWeek", "endWeekDay", "endHour"}) do
		d[k] = get("sntp", k, "0")
	end
	return d
end

-- ---- firmware ----
-- This device's own firmware comes from the root's etc/firmware-info (ITEM=value lines).
local function firmware_item(item)
	local f = io.open(uci.root() .. "/etc/firmware-info", "r")
	if not f then return nil end
	for line in f:lines() do
		local k, v = line:match("^([%w_]+)=(.*)$")
		if k == item then
			f:close()
			return v
		end
	end
	f:close()
	return nil
end

local function firmware_info_read()
	local current = firmware_item("SOFTVERSION") or ""
	return {
		name = firmware_item("DTYPE") or "",
		version = get("firmware", "version", current),
		currentVersion = current,
		releaseNote = get("firmware", "releaseNote", ""),
		needToUpgrade = get("firmware", "needToUpgrade", "no"),
		upgradeLevel = get("firmware", "upgradeLevel", "0"),
	}
end

-- What the controller learns of an agent goes to section <kind>_<12 hex digits> of its own package.
local function per_agent(kind, fields)
	return function(args)
		if not form.mac_dash(args.mac) then return nil, "bad field mac" end
		local section = kind .. "_" .. args.mac:gsub("%-", ""):upper()
		local writes, names = {}, {}
		for key, value in pairs(args) do
			if key ~= "form" and key ~= "operation" then
				local check = fields[key]
				if not check then return nil, "unknown field " .. key:gsub("[^%w_]", "?") end
				if not check(value) then return nil, "bad field " .. key end
				writes[#writes + 1] = {AGENTS, section, kind, key, value}
				names[#names + 1] = key
			end
		end
		local ok, err = apply(writes, AGENTS)
		if not ok then return nil, err end
		table.sort(names)
		return {}, nil, names
	end
end

local firmware_info_record = per_agent("firmware", {
	mac = form.mac_dash,
	name = form.text(32),
	version = form.text(64),
	currentVersion = form.text(64),
	releaseNote = form.text(2048),
	needToUpgrade = yesno,
	upgradeLevel = integer(-2147483648, 2147483647),
})

local upgrade_status_record = per_agent("upgrade", {
	mac = form.mac_dash,
	status = form.text(16),
	process = integer(-2147483648, 2147483647),
	upgradeTime = integer(-2147483648, 2147483647),
	rebootTime = integer(-2147483648, 2147483647),
})

local function upgrade_status_read()
	return {
		status = get("upgrade", "status", "idle"),
		process = get("upgrade", "process", "0"),
		upgradeTime = get("upgrade", "upgradeTime", "0"),
		rebootTime = get("upgrade", "rebootTime", "0"),
	}
end

-- The bench has no firmware to flash: the upgrade is recorded as started.
local function firmware_upgrade()
	local ok, err = apply({
		{PKG, "upgrade", "upgrade", "status", "upgrading"},
		{PKG, "upgrade", "upgrade", "process", "0"},
	})
	if not ok then return nil, err end
	form.log("easymesh_network firmware upgrade started")
	return {}
end

-- ---- system: the bench host restarts the device when it finds the request file ----
local function restart_request(what)
	return function(args)
		if what == "factory" and args.all ~= "true" then return nil, "bad field all" end
		local f = io.open(uci.root() .. "/var/run/zqmap-restart", "w")
		if not f then return nil, "no request file" end
		f:write(what, "\n")
		f:close()
		return {}, nil, what == "factory" and {"all"} or nil
	end
end

function M.add(forms)
	forms.sync_led = {read = led_read, write = writer(led_fields)}
	forms.sync_time = {read = time_read, write = writer(time_fields)}
	forms.firmware = {
		firmware_info_read = firmware_info_read,
		firmware_info_record = firmware_info_record,
		firmware_upgrade = firmware_upgrade,
		upgrade_status_read = upgrade_status_read,
		upgrade_status_record = upgrade_status_record,
	}
	forms.system = {factory = restart_request("factory"), reboot = restart_request("reboot")}
end

return M
