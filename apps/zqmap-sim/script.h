// zqmap-sim --script FILE: membership actions and what to wait for, run once the mesh
// formed. One command a line ('#' starts a comment); ${NAME} stands for a device's AL MAC:
//   call DEVICE METHOD [JSON]     calls "map" on the device through zqmap-ctl, prints the reply
//   expect DEVICE SECONDS TEXT    waits for a line of the device's host output holding TEXT
//   expect-command DEVICE SECONDS TEXT   the same for a line of its command log
//   lines DEVICE TEXT             prints the host output lines so far that hold TEXT
//   commands DEVICE [TEXT]        prints the lines of the device's command log (holding TEXT)
//   sleep SECONDS                 waits, the hosts' output still read
//   echo TEXT                     prints TEXT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "child.h"

namespace zqsim {

struct ScriptDevice {
    std::string name;
    std::string al_mac;    // upper case, ":" form
    std::string root;
    Child *proc;           // its output read here
    std::string log_path;  // where the output goes instead, when the host outlives us
};

struct ScriptRun {
    std::string path;
    std::string ctl_bin;
    std::vector<ScriptDevice> devices;
    std::function<void(const std::string &device, const std::string &line)> echo;
};

// False with the line and the reason in *error at the first command that fails.
bool run_script(const ScriptRun &run, std::string *error);

}  // namespace zqsim
