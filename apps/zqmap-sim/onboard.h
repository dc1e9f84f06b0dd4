// A new device for the onboarding exchange: an agent root whose backhaul sections hold no
// SSID or key yet, and what its uci holds once onboarded. Used by zqmap-sim --onboard and
// the process tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "child.h"

namespace zqsim {

// Lays out an agent root for device index (AL MAC 02:5a:51:<index>:00:01) without direct
// neighbours, whose backhaul sections keep "enable" and "joined_mesh" only; then keeps
// its defaults. False with the reason in *error.
bool lay_out_new_device(const std::string &root, int index, std::string *error);

// The backhaul sections of <root>/etc/config/easymesh as committed: name, ssid, key.
struct BackhaulUci {
    std::string section, ssid, key;
};
std::vector<BackhaulUci> backhaul_uci(const std::string &root);

// True when every backhaul section of the new device holds the controller's SSID and key
// for the same section.
bool onboarded(const std::string &controller_root, const std::string &new_root);

// Starts the new device's host (argv) in child, then the exchange on the controller and on
// the new device through their control sockets, and waits until the new device's uci holds
// the controller's backhaul SSID and key. Progress goes to stdout (never a key); false
// with the reason in *error.
struct OnboardRun {
    std::string controller_root, new_root;
    std::vector<std::string> argv;
    std::string log;  // the host's output goes there instead of a pipe (a host that outlives us)
    int timeout_s = 30;
    std::function<void(const std::string &)> echo;
};
bool run_onboarding(const OnboardRun &run, Child &child, std::string *error);

}  // namespace zqsim
