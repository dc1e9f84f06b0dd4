-- Bench stand-in of the web interface's mesh network controller.
-- Form "sync_ap_easymesh", operation "write": the synchronised Wi-Fi settings of both
-- bands into the uci options the module reads back. The component forms ("sync_led",
-- "sync_time", "firmware", "system") are in luci.zqbench.comp_forms.
local form = require "luci.zqbench.form"
local comp_forms = require "luci.zqbench.comp_forms"

local M = {}

local IFACE, DEVICE, MESH = "wifi-iface", "wifi-device", "easymesh"

local security = form.one_of("none", "psk", "psk_sae")
local version = form.one_of("auto", "wpa", "rsn", "sae_transition", "sae_only")
-- "ccmp" is what uci may already hold; the snapshot sends it back.
local cipher = form.one_of("auto", "tkip", "aes", "ccmp")

-- The fields of one band: fh fronthaul, gu guest, bh backhaul section, radio its device.
local function band_fields(fields, sfx, fh, gu, bh, radio)
	local function w(sec, stype, opt) return {"wireless", sec, stype, opt} end
	fields["ssid_" .. sfx] = {check = form.ssid, to = w(fh, IFACE, "ssid")}
	fields["encryption_" .. sfx] = {check = security, to = w(fh, IFACE, "encryption")}
	fields["psk_key_" .. sfx] = {check = form.passphrase, to = w(fh, IFACE, "psk_key")}
	fields["psk_version_" .. sfx] = {check = version, to = w(fh, IFACE, "psk_version")}
	fields["psk_cipher_" .. sfx] = {check = cipher, to = w(fh, IFACE, "psk_cipher")}
	fields["wep_mode_" .. sfx] = {check = form.text(16), to = w(fh, IFACE, "wep_mode")}
	fields["wep_format1_" .. sfx] = {check = form.text(16), to = w(fh, IFACE, "wep_format1")}
	fields["wep_type1_" .. sfx] = {check = form.text(16), to = w(fh, IFACE, "wep_type1")}
	fields["wep_key1_" .. sfx] = {check = form.text(255), to = w(fh, IFACE, "wep_key1")}
	-- Channel 0 leaves the radio's channel as it is.
	fields["channel_" .. sfx] = {check = form.number(196), to = function(v)
		if v ~= "0" then return w(radio, DEVICE, "channel") end
	end}
	fields["enable_" .. sfx] = {check = form.onoff, to = w(fh, IFACE, "enable")}
	fields["hide_ssid_" .. sfx] = {check = form.onoff, to = w(fh, IFACE, "hide_ssid")}
	fields["backhaul_ssid_" .. sfx] = {check = form.ssid, to = {"easymesh", bh, MESH, "ssid"}}
	fields["backhaul_psk_key_" .. sfx] = {check = form.passphrase, to = {"easymesh", bh, MESH, "psk_key"}}
	fields["guest_ssid_" .. sfx] = {check = form.ssid, to = w(gu, IFACE, "ssid")}
	fields["guest_encryption_" .. sfx] = {check = security, to = w(gu, IFACE, "encryption")}
	fields["guest_psk_key_" .. sfx] = {check = form.passphrase, to = w(gu, IFACE, "psk_key")}
	fields["guest_psk_version_" .. sfx] = {check = version, to = w(gu, IFACE, "psk_version")}
	fields["guest_psk_cipher_" .. sfx] = {check = cipher, to = w(gu, IFACE, "psk_cipher")}
	fields["guest_enable_" .. sfx] = {check = form.onoff, to = w(gu, IFACE, "enable")}
	fields["guest_hide_ssid_" .. sfx] = {check = form.onoff, to = w(gu, IFACE, "hide_ssid")}
end

local sync_fields = {restartWifi = {check = form.one_of("0", "1")}}
band_fields(sync_fields, "2g", "ra0", "ra1", "ra2", "wifi0")
band_fields(sync_fields, "5g", "rax0", "rax1", "rax2", "wifi1")

-- The bench has no Wi-Fi to restart: the request is recorded.
local function restart(args)
	if args.restartWifi == "1" then form.log("easymesh_network wifi restart") end
end

M.forms = {
	sync_ap_easymesh = {write = form.writer(sync_fields, restart)},
}
comp_forms.add(M.forms)

M.dispatch = form.dispatcher("easymesh_network", M.forms)

return M
