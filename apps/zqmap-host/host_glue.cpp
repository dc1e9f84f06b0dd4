#include "host_glue.h"

#include <signal.h>

#include <cstring>

#include "i5_host.h"
#include "loop.h"
#include "zqhost.h"

namespace {

uint16_t media_code(const zqwifi::Interface &i) {
    return i.media == "wifi" ? I5_MEDIA_TYPE_WIFI_AC : I5_MEDIA_TYPE_ETH_1000;
}

uint8_t band_bits(const std::string &band) {
    if (band == "2.4g") return I5_BAND_2G;
    if (band == "5g") return I5_BAND_5GL;
    if (band == "5g2") return I5_BAND_5GH;
    if (band == "6g") return I5_BAND_6G;
    return 0;
}

}  // namespace

void host_glue_build_self(const zqwifi::Description &desc, const std::string &role) {
    uint8_t flags = role == "agent" ? I5_ROLE_AGENT : I5_ROLE_CONTROLLER;
    i5_dm_device_t *self = zqhost::dm::create_self(desc.al_mac, flags);
    if (!self) return;
    for (const auto &itf : desc.interfaces) {
        i5_dm_interface_t *ifr =
            zqhost::dm::add_interface(self, itf.mac, itf.name, media_code(itf), band_bits(itf.band));
        if (!ifr) continue;
        for (const auto &radio : desc.radios)
            for (const auto &bss : radio.bss)
                if (bss.ifname == itf.name) {
                    i5_dm_bss_t *b = zqhost::dm::add_bss(ifr, bss.bssid, bss.ssid);
                    for (const auto &sta : bss.stations)
                        if (b) zqhost::dm::add_client(b, sta.mac);
                }
    }
}

int host_glue_remove_device(const uint8_t *al_mac) {
    zqhost::Mac m{};
    std::memcpy(m.data(), al_mac, m.size());
    return zqhost::dm::remove_device(m);
}

void host_glue_started_config(std::vector<uint32_t> *ids, uint32_t *level) {
    const auto &rec = zqhost::init_record();
    *ids = rec.module_ids;
    *level = rec.level;
}

bool host_glue_catch_signals() { return zqhost::loop::stop_on_signals({SIGTERM, SIGINT}) == 0; }

int host_glue_run() {
    return zqhost::loop::run() == 0 ? 0 : 1;
}
