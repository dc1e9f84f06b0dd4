// zqmap-host's control socket: one request line per connection, one reply.
//   "status"             the data model as JSON (devices, roles, levels, link counters)
//   "fault SPEC"         adds a fault rule (see zqhost::link::parse_fault)
//   "fault clear"        drops every rule
//   "zqvdmp-send MAC SUB_TYPE HEX|- [LIFE]"  a data request to a peer; answers in the status
//   "zqvdmp-tap MAC"     records the peer's data requests (status "zqvdmp" "received")
//   "bh-steer IFNAME BSSID OPCLASS CHANNEL"  a Backhaul Steering Request for the own bSTA
//   "captures NAME"      what the host recorded for one sender or notice, as JSON
// Other files add requests and status members through control_ext.h.
#pragma once

#include <string>

// Listens on the unix socket path; false with the reason.
bool control_open(const std::string &path, std::string *error);
void control_close();
// The reply to one request line (also used by tests through the socket).
std::string control_answer(const std::string &line);
