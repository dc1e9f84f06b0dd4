#include "onboard.h"

#include <json-c/json.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "control_client.h"
#include "device_root.h"
#include "text.h"

namespace fs = std::filesystem;

namespace zqsim {

namespace {

// "keyword name 'value'" with the quotes optional; false for other lines.
bool uci_line(const std::string &line, std::string *keyword, std::string *name, std::string *value) {
    // Keyword and name are cut at blanks and the value is whatever follows, so a quoted value may
    // hold spaces: "option ssid 'my net'" gives option, ssid and my net. A line with fewer than
    // two words, such as a blank one, is refused.
    std::istringstream in(line);
    if (!(in >> *keyword >> *name)) return false;
    std::string rest;
    std::getline(in, rest);
    size_t b = rest.find_first_not_of(" \t");
    rest = b == std::string::npos ? "" : rest.substr(b);
    if (rest.size() >= 2 && (rest.front() == '\'' || rest.front() == '"') && rest.back() == rest.front())
        rest = rest.substr(1, rest.size() - 2);
    *value = rest;
    // The name may be quoted as well. Quotes go only as a matching pair, so a lone quote stays
    // part of the text.
    auto unquote = [](std::string &s) {
        if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    };
    unquote(*name);
    return true;
}

}  // namespace

bool lay_out_new_device(const std::string &root, int index, std::string *error) {
    if (!lay_out_root(root, error)) return false;
    const fs::path desc_path = fs::path(root) / "etc/zqmap/device.json";
    char prefix[16];
    // The index is written as two hex digits, so index 10 gives "02:5a:51:0a:".
    std::snprintf(prefix, sizeof prefix, "02:5a:51:%02x:", index);
    // Replacing in the raw text before parsing changes every address with this prefix, wherever it
    // sits in the description.
    std::string text = replace_all(read_text(desc_path), "02:5a:51:00:", prefix);
    std::unique_ptr<json_object, decltype(&json_object_put)> desc(json_tokener_parse(text.c_str()), json_object_put);
    if (!desc) return *error = "example description does not parse", false;
    // Adding under a key that exists replaces its value, and the object takes ownership of the new
    // one, so nothing here is released by hand.
    json_object_object_add(desc.get(), "role", json_object_new_string("agent"));
    json_object_object_add(desc.get(), "neighbors", json_object_new_array());
    // The serialized string belongs to the json object, so the object must live until the write is
    // done. The temporary stream closes the file at the end of the statement.
    std::ofstream(desc_path, std::ios::trunc) << json_object_to_json_string_ext(desc.get(), JSON_C_TO_STRING_PRETTY);
    const fs::path cfg = fs::path(root) / "etc/easymesh_cfg.json";
    std::ofstream(cfg, std::ios::trunc) << replace_all(read_text(cfg), "\"role\": \"controller\"", "\"role\": \"agent\"");
    // The backhaul sections stay, without the SSID and key the exchange brings.
    const fs::path uci = fs::path(root) / "etc/config/easymesh";
    // The whole file is in memory before it is opened for truncation further down.
    std::istringstream in(read_text(uci));
    std::string out, section_type;
    // An option line does not say which section it belongs to, so the type of the last "config"
    // line is carried along. An ssid under another section type is therefore kept, as are lines
    // that do not parse, such as blank ones.
    for (std::string line; std::getline(in, line);) {
        std::string kw, name, value;
        if (uci_line(line, &kw, &name, &value)) {
            if (kw == "config") section_type = name;
            if (kw == "option" && section_type == "backhaul" && (name == "ssid" || name == "psk_key")) continue;
        }
        out += line + "\n";
    }
    std::ofstream(uci, std::ios::trunc) << out;
    // Called after the uci rewrite, so the state it works on already lacks the backhaul SSID and
    // key.
    return keep_defaults(root, error);
}

// Sections come back in file order, and an option that is absent leaves its field empty. A missing
// file gives an empty list.
std::vector<BackhaulUci> backhaul_uci(const std::string &root) {
    std::vector<BackhaulUci> out;
    std::istringstream in(read_text(fs::path(root) / "etc/config/easymesh"));
    bool in_backhaul = false;
    for (std::string line; std::getline(in, line);) {
        std::string kw, name, value;
        if (!uci_line(line, &kw, &name, &value)) continue;
        if (kw == "config") {
            // Any other section type ends the backhaul one, so its ssid cannot land in the last
            // entry.
            in_backhaul = name == "backhaul";
            std::string section = value;
            if (section.size() >= 2 && (section.front() == '\'' || section.front() == '"')) section = section.substr(1, section.size() - 2);
            if (in_backhaul) out.push_back({section, "", ""});
        } else if (kw == "option" && in_backhaul && !out.empty()) {
            if (name == "ssid") out.back().ssid = value;
            if (name == "psk_key") out.back().key = value;
        }
    }
    return out;
}

bool onboarded(const std::string &controller_root, const std::string &new_root) {
    // Sections are compared by position, so both files must list them in the same order. A
    // controller without backhaul sections never counts as a match, and neither does an empty
    // SSID, even when both sides have it empty.
    auto want = backhaul_uci(controller_root), have = backhaul_uci(new_root);
    if (want.empty() || have.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (have[i].section != want[i].section || have[i].ssid != want[i].ssid || have[i].key != want[i].key ||
            have[i].ssid.empty())
            return false;
    return true;
}

// "meshd" "start_pre_config" on one device, as a script calls it: true on {"ret": 0}.
bool start_pre_config(const std::string &ctl_bin, const std::string &root, std::string *reply) {
    Child c;
    if (!c.start({ctl_bin, "--root", root, "-t", "5", "call", "map", "meshd", R"({"action":"start_pre_config"})"}))
        return *reply = "cannot run zqmap-ctl", false;
    c.wait_for([](const std::string &) { return false; }, 10000);
    const int rc = c.stop(SIGTERM, 2000);
    *reply = c.output();
    return rc == 0 && reply->find("\"ret\": 0") != std::string::npos;
}

bool run_onboarding(const OnboardRun &run, Child &child, std::string *error) {
    const std::string new_sock = (fs::path(run.new_root) / "var/run/zqmap-host.ctl").string();
    if (!child.start(run.argv, {}, run.log)) return *error = "cannot start the new device's zqmap-host", false;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    auto pump = [&] {
        child.wait_for([](const std::string &) { return false; }, 20, run.echo);
        return child.alive();
    };
    while (!ask(new_sock, "status", 300)) {
        if (!pump()) return *error = "the new device's zqmap-host exited", false;
        if (elapsed() > run.timeout_s) return *error = "the new device's host did not answer", false;
        usleep(100000);
    }
    for (const auto &root : {run.controller_root, run.new_root}) {
        std::string reply;
        if (!start_pre_config(run.ctl_bin, root, &reply))
            return *error = "meshd start_pre_config refused on " + root + ": " + reply, false;
    }
    std::printf("zqmap-sim: onboarding started on the controller and the new device (meshd start_pre_config)\n");
    int last = -1;
    while (elapsed() <= run.timeout_s) {
        if (!pump()) return *error = "the new device's zqmap-host exited", false;
        if (onboarded(run.controller_root, run.new_root)) {
            std::printf("zqmap-sim: onboarded (%.1f s): the new device's uci holds the controller's backhaul settings:\n",
                        elapsed());
            for (const auto &b : backhaul_uci(run.new_root))
                std::printf("  backhaul %-6s ssid %-12s key set (%zu characters)\n", b.section.c_str(), b.ssid.c_str(),
                            b.key.size());
            return true;
        }
        int status = -1;
        if (auto st = ask(new_sock, "status", 300)) {
            std::unique_ptr<json_object, decltype(&json_object_put)> j(json_tokener_parse(st->c_str()), json_object_put);
            json_object *pc = nullptr, *v = nullptr;
            if (j && json_object_object_get_ex(j.get(), "preconfig", &pc) && json_object_object_get_ex(pc, "status", &v))
                status = json_object_get_int(v);
        }
        if (status != last) std::printf("zqmap-sim: onboarding: new device at status %d (%.1f s)\n", status, elapsed());
        last = status;
        usleep(200000);
    }
    return *error = "the new device was not onboarded within " + std::to_string(run.timeout_s) + " s", false;
}

}  // namespace zqsim
