-- Bench stand-in of the web interface's mesh controller.
-- Form "slave_info", operation "set_slave_mac": a device that joined the mesh, kept as
-- section easymesh.slave_<MAC digits> (type "slave") with options mac and joined.
local form = require "luci.zqbench.form"

local M = {}

local function set_slave_mac(args)
	local mac, joined = args.slaveMac, args.joined
	if not form.mac_dash(mac) then return nil, "bad field slaveMac" end
	if joined ~= "0" and joined ~= "1" then return nil, "bad field joined" end
	for key in pairs(args) do
		if key ~= "form" and key ~= "operation" and key ~= "slaveMac" and key ~= "joined" then
			return nil, "unknown field"
		end
	end
	local section = "slave_" .. mac:gsub("%-", ""):upper()
	local ok, err = form.apply({
		{"easymesh", section, "slave", "mac", mac:upper()},
		{"easymesh", section, "slave", "joined", joined},
	})
	if not ok then return nil, err end
	return {}, nil, {"joined", "slaveMac"}
end

-- The web interface's "leave the mesh": the backhaul BSSs are no longer joined to one.
function M.do_leave_easymesh()
	local ok, err = form.apply({
		{"easymesh", "ra2", "backhaul", "joined_mesh", "no"},
		{"easymesh", "rax2", "backhaul", "joined_mesh", "no"},
	})
	form.log("easymesh do_leave_easymesh " .. (ok and "ok" or ("refused: " .. tostring(err))))
	return ok ~= nil
end

M.forms = {
	slave_info = {set_slave_mac = set_slave_mac},
}

M.dispatch = form.dispatcher("easymesh", M.forms)

return M
