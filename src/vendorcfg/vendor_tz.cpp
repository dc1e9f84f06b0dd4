// The 144 selectable time zones: zone names, offset texts, and the conversions between
// them and their row.
#include <cstdio>
#include <cstring>

#include "vendorcfg/vendor_internal.h"

const zone_name_row_t zone_name_tbl[kZoneRows] = {
    {0, {"Etc/GMT+12"}},
    {1, {"Etc/GMT+11"}},
    {2, {"Etc/GMT+10"}},
    {3, {"US/Aleutian"}},
    {4, {"US/Hawaii"}},
    {5, {"Pacific/Marquesas"}},
    {6, {"Etc/GMT+9"}},
    {7, {"US/Alaska"}},
    {8, {"Etc/GMT+8"}},
    {9, {"US/Pacific", "Canada/Pacific"}},
    {10, {"Etc/GMT+7"}},
    {11, {"US/Arizona"}},
    {12, {"America/Chihuahua", "America/La_Paz", "America/Mazatlan"}},
    {13, {"US/Mountain", "Canada/Mountain"}},
    {14, {"Etc/GMT+6"}},
    {15, {"US/Central", "Canada/Central"}},
    {16, {"Pacific/Easter"}},
    {17, {"America/Mexico_City", "America/Monterrey"}},
    {18, {"Canada/Saskatchewan"}},
    {19, {"Etc/GMT+5"}},
    {20, {"America/Bogota", "America/Lima", "America/Rio_Branco"}},
    {21, {"US/Eastern", "Canada/Eastern"}},
    {22, {"America/Port-au-Prince"}},
    {23, {"America/Havana"}},
    {24, {"US/East-Indiana"}},
    {25, {"Etc/GMT+4"}},
    {26, {"America/Caracas"}},
    {27, {"America/Asuncion"}},
    {28, {"Canada/Atlantic"}},
    {29, {"America/Cuiaba"}},
    {30, {"America/Manaus", "America/Argentina/San_Juan"}},
    {31, {"America/Santiago"}},
    {32, {"America/Grand_Turk"}},
    {33, {"Canada/Newfoundland"}},
    {34, {"Etc/GMT+3"}},
    {35, {"America/Araguaina"}},
    {36, {"America/Sao_Paulo"}},
    {37, {"America/Cayenne", "America/Fortaleza"}},
    {38, {"America/Buenos_Aires"}},
    {39, {"America/Godthab"}},
    {40, {"America/Montevideo"}},
    {41, {"America/Miquelon"}},
    {42, {"America/El_Salvador"}},
    {43, {"Etc/GMT+2"}},
    {44, {"Etc/GMT+1"}},
    {45, {"Atlantic/Azores"}},
    {46, {"Atlantic/Cape_Verde"}},
    {47, {"Etc/GMT+0"}},
    {48, {"Africa/Casablanca"}},
    {49, {"Europe/Dublin", "Europe/Lisbon", "Europe/London"}},
    {50, {"Africa/Monrovia", "Atlantic/Reykjavik"}},
    {51, {"Etc/GMT-1"}},
    {52, {"Europe/Amsterdam", "Europe/Berlin", "Europe/Rome", "Europe/Stockholm", "Europe/Vienna"}},
    {53, {"Europe/Belgrade", "Europe/Bratislava", "Europe/Budapest", "Europe/Ljubljana", "Europe/Prague"}},
    {54, {"Europe/Brussels", "Europe/Copenhagen", "Europe/Madrid", "Europe/Paris"}},
    {55, {"Europe/Sarajevo", "Europe/Skopje", "Europe/Warsaw", "Europe/Zagreb"}},
    {56, {"Africa/Windhoek"}},
    {57, {"Etc/GMT-2"}},
    {58, {"Asia/Amman"}},
    {59, {"Europe/Athens", "Europe/Bucharest"}},
    {60, {"Asia/Beirut"}},
    {61, {"Africa/Cairo"}},
    {62, {"Europe/Chisinau"}},
    {63, {"Asia/Damascus"}},
    {64, {"Asia/Gaza", "Asia/Hebron"}},
    {65, {"Africa/Harare"}},
    {66, {"Europe/Helsinki", "Europe/Riga", "Europe/Sofia", "Europe/Tallinn", "Europe/Vilnius"}},
    {67, {"Asia/Jerusalem"}},
    {68, {"Europe/Kaliningrad"}},
    {69, {"Africa/Tripoli"}},
    {70, {"Etc/GMT-3"}},
    {71, {"Asia/Baghdad"}},
    {72, {"Europe/Istanbul"}},
    {73, {"Asia/Kuwait", "Asia/Riyadh"}},
    {74, {"Europe/Minsk"}},
    {75, {"Europe/Moscow", "Europe/Volgograd"}},
    {76, {"Africa/Nairobi"}},
    {77, {"Asia/Tehran"}},
    {78, {"Etc/GMT-4"}},
    {79, {"Asia/Muscat"}},
    {80, {"Europe/Astrakhan", "Europe/Ulyanovsk"}},
    {81, {"Asia/Baku"}},
    {82, {"Europe/Samara"}},
    {83, {"Indian/Mauritius"}},
    {84, {"Asia/Tbilisi"}},
    {85, {"Asia/Yerevan"}},
    {86, {"Asia/Kabul"}},
    {87, {"Etc/GMT-5"}},
    {88, {"Asia/Ashgabat", "Asia/Tashkent"}},
    {89, {"Asia/Yekaterinburg"}},
    {90, {"Asia/Karachi"}},
    {91, {"Asia/Kolkata"}},
    {92, {"Asia/Colombo"}},
    {93, {"Asia/Kathmandu"}},
    {94, {"Etc/GMT-6"}},
    {95, {"Asia/Almaty"}},
    {96, {"Asia/Dhaka"}},
    {97, {"Asia/Omsk"}},
    {98, {"Asia/Rangoon"}},
    {99, {"Etc/GMT-7"}},
    {100, {"Asia/Bangkok", "Asia/Saigon", "Asia/Jakarta"}},
    {101, {"Asia/Barnaul"}},
    {102, {"Asia/Hovd"}},
    {103, {"Asia/Krasnoyarsk"}},
    {104, {"Asia/Novosibirsk"}},
    {105, {"Asia/Tomsk"}},
    {106, {"Etc/GMT-8"}},
    {107, {"Asia/Chongqing", "Asia/Hong_Kong", "Hongkong", "Asia/Urumqi", "Asia/Shanghai"}},
    {108, {"Asia/Kuala_Lumpur", "Asia/Irkutsk"}},
    {109, {"Asia/Singapore"}},
    {110, {"Australia/Perth"}},
    {111, {"Asia/Taipei"}},
    {112, {"Asia/Ulaanbaatar"}},
    {113, {"Asia/Pyongyang"}},
    {114, {"Australia/Eucla"}},
    {115, {"Etc/GMT-9"}},
    {116, {"Asia/Chita"}},
    {117, {"Asia/Tokyo"}},
    {118, {"Asia/Seoul"}},
    {119, {"Asia/Yakutsk"}},
    {120, {"Australia/Adelaide"}},
    {121, {"Australia/Darwin"}},
    {122, {"Etc/GMT-10"}},
    {123, {"Australia/Brisbane"}},
    {124, {"Australia/Canberra", "Australia/Melbourne", "Australia/Sydney"}},
    {125, {"Pacific/Guam", "Pacific/Port_Moresby"}},
    {126, {"Australia/Hobart"}},
    {127, {"Asia/Vladivostok"}},
    {128, {"Australia/Lord_Howe"}},
    {129, {"Etc/GMT-11"}},
    {130, {"Pacific/Bougainville"}},
    {131, {"Asia/Magadan"}},
    {132, {"Pacific/Norfolk"}},
    {133, {"Asia/Sakhalin"}},
    {134, {"Pacific/Guadalcanal", "Pacific/Noumea"}},
    {135, {"Etc/GMT-12"}},
    {136, {"Asia/Anadyr", "Asia/Kamchatka"}},
    {137, {"Pacific/Auckland"}},
    {138, {"Pacific/Fiji"}},
    {139, {"Pacific/Chatham"}},
    {140, {"Etc/GMT-13"}},
    {141, {"Pacific/Tongatapu"}},
    {142, {"Pacific/Samoa"}},
    {143, {"Pacific/Kiritimati"}},
};

// Row 47 has no offset of its own.
const char *const local_timezone_tbl[kZoneRows] = {
    "-12:00", "-11:00", "-10:00", "-10:00", "-10:00", "-09:30", "-09:00", "-09:00",
    "-08:00", "-08:00", "-07:00", "-07:00", "-07:00", "-07:00", "-06:00", "-06:00",
    "-06:00", "-06:00", "-06:00", "-05:00", "-05:00", "-05:00", "-05:00", "-05:00",
    "-05:00", "-04:00", "-04:00", "-04:00", "-04:00", "-04:00", "-04:00", "-04:00",
    "-04:00", "-03:30", "-03:00", "-03:00", "-03:00", "-03:00", "-03:00", "-03:00",
    "-03:00", "-03:00", "-03:00", "-02:00", "-01:00", "-01:00", "-01:00", "",
    "+00:00", "+00:00", "+00:00", "+01:00", "+01:00", "+01:00", "+01:00", "+01:00",
    "+01:00", "+02:00", "+02:00", "+02:00", "+02:00", "+02:00", "+02:00", "+02:00",
    "+02:00", "+02:00", "+02:00", "+02:00", "+02:00", "+02:00", "+03:00", "+03:00",
    "+03:00", "+03:00", "+03:00", "+03:00", "+03:00", "+03:30", "+04:00", "+04:00",
    "+04:00", "+04:00", "+04:00", "+04:00", "+04:00", "+04:00", "+04:30", "+05:00",
    "+05:00", "+05:00", "+05:00", "+05:30", "+05:30", "+05:45", "+06:00", "+06:00",
    "+06:00", "+06:00", "+06:30", "+07:00", "+07:00", "+07:00", "+07:00", "+07:00",
    "+07:00", "+07:00", "+08:00", "+08:00", "+08:00", "+08:00", "+08:00", "+08:00",
    "+08:00", "+08:30", "+08:45", "+09:00", "+09:00", "+09:00", "+09:00", "+09:00",
    "+09:30", "+09:30", "+10:00", "+10:00", "+10:00", "+10:00", "+10:00", "+10:00",
    "+10:30", "+11:00", "+11:00", "+11:00", "+11:00", "+11:00", "+11:00", "+12:00",
    "+12:00", "+12:00", "+12:00", "+12:45", "+13:00", "+13:00", "+13:00", "+14:00",
};

namespace {

// "+hh:mm" or "-hh:mm" with hours 0 to 23 and minutes 0 to 59; the sign in *negative.
bool offset_valid(const char *text, int *hours, int *minutes, bool *negative) {
    if (!text || (text[0] != '+' && text[0] != '-')) return false;
    int h = 0, m = 0;
    if (std::sscanf(text + 1, "%d:%d", &h, &m) != 2) return false;
    if (h < 0 || h > 23 || m < 0 || m > 59) return false;
    *hours = h;
    *minutes = m;
    *negative = text[0] == '-';
    return true;
}

}  // namespace

int local_timezone_to_index(const char *text) {
    int h, m;
    bool neg;
    if (offset_valid(text, &h, &m, &neg)) {
        for (int i = 0; i < kZoneRows; ++i)
            if (local_timezone_tbl[i][0] && std::strncmp(text, local_timezone_tbl[i], 6) == 0) return i;
    }
    ZQV_LOG(1, "Invalid local time zone %.*s", MAP_LOG_TEXT(text));
    return -1;
}

extern "C" int local_timezone_to_value(const char *text) {
    int h, m;
    bool neg;
    if (offset_valid(text, &h, &m, &neg)) {
        int v = h * 60 + m;
        if (neg) v = -v;
        if (v >= -720 && v <= 840) return v;
    }
    ZQV_LOG(1, "Invalid local time zone %.*s", MAP_LOG_TEXT(text));
    return -32768;
}

const char *index_to_local_timezone(uint32_t index) {
    return local_timezone_tbl[index < kZoneRows ? index : kZoneDefaultRow];
}

const char *index_to_zq_timezone(uint32_t index) {
    return zone_name_tbl[index < kZoneRows ? index : kZoneDefaultRow].names[0];
}

int zq_timezone_to_index(const char *name) {
    if (name) {
        for (int i = 0; i < kZoneRows; ++i)
            for (int s = 0; s < kZoneNames; ++s) {
                const char *slot = zone_name_tbl[i].names[s];
                // An unfilled slot names nothing: an empty name must not select row 0.
                if (slot[0] && std::strncmp(slot, name, 64) == 0) return i;
            }
    }
    ZQV_LOG(1, "Invalid zq time zone %.*s", MAP_LOG_TEXT(name));
    return -1;
}
