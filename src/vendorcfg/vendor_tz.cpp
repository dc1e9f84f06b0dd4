// The 144 selectable time zones: zone names, offset texts, and the conversions between
// them and their row.
#include <array>
#include <cstdio>
#include <cstring>

#include "vendorcfg/vendor_internal.h"

// Each row's zone names in slot order, each NUL-terminated; an empty name ends the row.
constexpr char kZoneText[] =
    /*   0 */ "Etc/GMT+12" "\0\0"
    /*   1 */ "Etc/GMT+11" "\0\0"
    /*   2 */ "Etc/GMT+10" "\0\0"
    /*   3 */ "US/Aleutian" "\0\0"
    /*   4 */ "US/Hawaii" "\0\0"
    /*   5 */ "Pacific/Marquesas" "\0\0"
    /*   6 */ "Etc/GMT+9" "\0\0"
    /*   7 */ "US/Alaska" "\0\0"
    /*   8 */ "Etc/GMT+8" "\0\0"
    /*   9 */ "US/Pacific" "\0" "Canada/Pacific" "\0\0"
    /*  10 */ "Etc/GMT+7" "\0\0"
    /*  11 */ "US/Arizona" "\0\0"
    /*  12 */ "America/Chihuahua" "\0" "America/La_Paz" "\0" "America/Mazatlan" "\0\0"
    /*  13 */ "US/Mountain" "\0" "Canada/Mountain" "\0\0"
    /*  14 */ "Etc/GMT+6" "\0\0"
    /*  15 */ "US/Central" "\0" "Canada/Central" "\0\0"
    /*  16 */ "Pacific/Easter" "\0\0"
    /*  17 */ "America/Mexico_City" "\0" "America/Monterrey" "\0\0"
    /*  18 */ "Canada/Saskatchewan" "\0\0"
    /*  19 */ "Etc/GMT+5" "\0\0"
    /*  20 */ "America/Bogota" "\0" "America/Lima" "\0" "America/Rio_Branco" "\0\0"
    /*  21 */ "US/Eastern" "\0" "Canada/Eastern" "\0\0"
    /*  22 */ "America/Port-au-Prince" "\0\0"
    /*  23 */ "America/Havana" "\0\0"
    /*  24 */ "US/East-Indiana" "\0\0"
    /*  25 */ "Etc/GMT+4" "\0\0"
    /*  26 */ "America/Caracas" "\0\0"
    /*  27 */ "America/Asuncion" "\0\0"
    /*  28 */ "Canada/Atlantic" "\0\0"
    /*  29 */ "America/Cuiaba" "\0\0"
    /*  30 */ "America/Manaus" "\0" "America/Argentina/San_Juan" "\0\0"
    /*  31 */ "America/Santiago" "\0\0"
    /*  32 */ "America/Grand_Turk" "\0\0"
    /*  33 */ "Canada/Newfoundland" "\0\0"
    /*  34 */ "Etc/GMT+3" "\0\0"
    /*  35 */ "America/Araguaina" "\0\0"
    /*  36 */ "America/Sao_Paulo" "\0\0"
    /*  37 */ "America/Cayenne" "\0" "America/Fortaleza" "\0\0"
    /*  38 */ "America/Buenos_Aires" "\0\0"
    /*  39 */ "America/Godthab" "\0\0"
    /*  40 */ "America/Montevideo" "\0\0"
    /*  41 */ "America/Miquelon" "\0\0"
    /*  42 */ "America/El_Salvador" "\0\0"
    /*  43 */ "Etc/GMT+2" "\0\0"
    /*  44 */ "Etc/GMT+1" "\0\0"
    /*  45 */ "Atlantic/Azores" "\0\0"
    /*  46 */ "Atlantic/Cape_Verde" "\0\0"
    /*  47 */ "Etc/GMT+0" "\0\0"
    /*  48 */ "Africa/Casablanca" "\0\0"
    /*  49 */ "Europe/Dublin" "\0" "Europe/Lisbon" "\0" "Europe/London" "\0\0"
    /*  50 */ "Africa/Monrovia" "\0" "Atlantic/Reykjavik" "\0\0"
    /*  51 */ "Etc/GMT-1" "\0\0"
    /*  52 */ "Europe/Amsterdam" "\0" "Europe/Berlin" "\0" "Europe/Rome" "\0" "Europe/Stockholm" "\0" "Europe/Vienna" "\0\0"
    /*  53 */ "Europe/Belgrade" "\0" "Europe/Bratislava" "\0" "Europe/Budapest" "\0" "Europe/Ljubljana" "\0" "Europe/Prague" "\0\0"
    /*  54 */ "Europe/Brussels" "\0" "Europe/Copenhagen" "\0" "Europe/Madrid" "\0" "Europe/Paris" "\0\0"
    /*  55 */ "Europe/Sarajevo" "\0" "Europe/Skopje" "\0" "Europe/Warsaw" "\0" "Europe/Zagreb" "\0\0"
    /*  56 */ "Africa/Windhoek" "\0\0"
    /*  57 */ "Etc/GMT-2" "\0\0"
    /*  58 */ "Asia/Amman" "\0\0"
    /*  59 */ "Europe/Athens" "\0" "Europe/Bucharest" "\0\0"
    /*  60 */ "Asia/Beirut" "\0\0"
    /*  61 */ "Africa/Cairo" "\0\0"
    /*  62 */ "Europe/Chisinau" "\0\0"
    /*  63 */ "Asia/Damascus" "\0\0"
    /*  64 */ "Asia/Gaza" "\0" "Asia/Hebron" "\0\0"
    /*  65 */ "Africa/Harare" "\0\0"
    /*  66 */ "Europe/Helsinki" "\0" "Europe/Riga" "\0" "Europe/Sofia" "\0" "Europe/Tallinn" "\0" "Europe/Vilnius" "\0\0"
    /*  67 */ "Asia/Jerusalem" "\0\0"
    /*  68 */ "Europe/Kaliningrad" "\0\0"
    /*  69 */ "Africa/Tripoli" "\0\0"
    /*  70 */ "Etc/GMT-3" "\0\0"
    /*  71 */ "Asia/Baghdad" "\0\0"
    /*  72 */ "Europe/Istanbul" "\0\0"
    /*  73 */ "Asia/Kuwait" "\0" "Asia/Riyadh" "\0\0"
    /*  74 */ "Europe/Minsk" "\0\0"
    /*  75 */ "Europe/Moscow" "\0" "Europe/Volgograd" "\0\0"
    /*  76 */ "Africa/Nairobi" "\0\0"
    /*  77 */ "Asia/Tehran" "\0\0"
    /*  78 */ "Etc/GMT-4" "\0\0"
    /*  79 */ "Asia/Muscat" "\0\0"
    /*  80 */ "Europe/Astrakhan" "\0" "Europe/Ulyanovsk" "\0\0"
    /*  81 */ "Asia/Baku" "\0\0"
    /*  82 */ "Europe/Samara" "\0\0"
    /*  83 */ "Indian/Mauritius" "\0\0"
    /*  84 */ "Asia/Tbilisi" "\0\0"
    /*  85 */ "Asia/Yerevan" "\0\0"
    /*  86 */ "Asia/Kabul" "\0\0"
    /*  87 */ "Etc/GMT-5" "\0\0"
    /*  88 */ "Asia/Ashgabat" "\0" "Asia/Tashkent" "\0\0"
    /*  89 */ "Asia/Yekaterinburg" "\0\0"
    /*  90 */ "Asia/Karachi" "\0\0"
    /*  91 */ "Asia/Kolkata" "\0\0"
    /*  92 */ "Asia/Colombo" "\0\0"
    /*  93 */ "Asia/Kathmandu" "\0\0"
    /*  94 */ "Etc/GMT-6" "\0\0"
    /*  95 */ "Asia/Almaty" "\0\0"
    /*  96 */ "Asia/Dhaka" "\0\0"
    /*  97 */ "Asia/Omsk" "\0\0"
    /*  98 */ "Asia/Rangoon" "\0\0"
    /*  99 */ "Etc/GMT-7" "\0\0"
    /* 100 */ "Asia/Bangkok" "\0" "Asia/Saigon" "\0" "Asia/Jakarta" "\0\0"
    /* 101 */ "Asia/Barnaul" "\0\0"
    /* 102 */ "Asia/Hovd" "\0\0"
    /* 103 */ "Asia/Krasnoyarsk" "\0\0"
    /* 104 */ "Asia/Novosibirsk" "\0\0"
    /* 105 */ "Asia/Tomsk" "\0\0"
    /* 106 */ "Etc/GMT-8" "\0\0"
    /* 107 */ "Asia/Chongqing" "\0" "Asia/Hong_Kong" "\0" "Hongkong" "\0" "Asia/Urumqi" "\0" "Asia/Shanghai" "\0\0"
    /* 108 */ "Asia/Kuala_Lumpur" "\0" "Asia/Irkutsk" "\0\0"
    /* 109 */ "Asia/Singapore" "\0\0"
    /* 110 */ "Australia/Perth" "\0\0"
    /* 111 */ "Asia/Taipei" "\0\0"
    /* 112 */ "Asia/Ulaanbaatar" "\0\0"
    /* 113 */ "Asia/Pyongyang" "\0\0"
    /* 114 */ "Australia/Eucla" "\0\0"
    /* 115 */ "Etc/GMT-9" "\0\0"
    /* 116 */ "Asia/Chita" "\0\0"
    /* 117 */ "Asia/Tokyo" "\0\0"
    /* 118 */ "Asia/Seoul" "\0\0"
    /* 119 */ "Asia/Yakutsk" "\0\0"
    /* 120 */ "Australia/Adelaide" "\0\0"
    /* 121 */ "Australia/Darwin" "\0\0"
    /* 122 */ "Etc/GMT-10" "\0\0"
    /* 123 */ "Australia/Brisbane" "\0\0"
    /* 124 */ "Australia/Canberra" "\0" "Australia/Melbourne" "\0" "Australia/Sydney" "\0\0"
    /* 125 */ "Pacific/Guam" "\0" "Pacific/Port_Moresby" "\0\0"
    /* 126 */ "Australia/Hobart" "\0\0"
    /* 127 */ "Asia/Vladivostok" "\0\0"
    /* 128 */ "Australia/Lord_Howe" "\0\0"
    /* 129 */ "Etc/GMT-11" "\0\0"
    /* 130 */ "Pacific/Bougainville" "\0\0"
    /* 131 */ "Asia/Magadan" "\0\0"
    /* 132 */ "Pacific/Norfolk" "\0\0"
    /* 133 */ "Asia/Sakhalin" "\0\0"
    /* 134 */ "Pacific/Guadalcanal" "\0" "Pacific/Noumea" "\0\0"
    /* 135 */ "Etc/GMT-12" "\0\0"
    /* 136 */ "Asia/Anadyr" "\0" "Asia/Kamchatka" "\0\0"
    /* 137 */ "Pacific/Auckland" "\0\0"
    /* 138 */ "Pacific/Fiji" "\0\0"
    /* 139 */ "Pacific/Chatham" "\0\0"
    /* 140 */ "Etc/GMT-13" "\0\0"
    /* 141 */ "Pacific/Tongatapu" "\0\0"
    /* 142 */ "Pacific/Samoa" "\0\0"
    /* 143 */ "Pacific/Kiritimati" "\0\0";

namespace {

// Where each row starts in kZoneText, found when the module is built.
constexpr std::array<uint16_t, kZoneRows> zone_row_starts() {
    // Every element starts at zero because a constant expression may not read or return an
    // uninitialised value; the loop below then overwrites each of them.
    std::array<uint16_t, kZoneRows> starts{};
    size_t at = 0;
    // Walks the whole text once, row by row. Row 0, "Etc/GMT+12", takes ten characters and two
    // NULs, so row 1 starts at 12; row 1 has the same length, so row 2 starts at 24.
    for (int row = 0; row < kZoneRows; ++row) {
        // The cast loses nothing while the text stays below 65,536 bytes, which a few kilobytes of
        // zone names do.
        starts[row] = static_cast<uint16_t>(at);
        // One pass per name: the inner loop runs to the name's NUL and the increment steps over
        // it. The loop ends when the next byte is another NUL, the empty name that closes the row.
        while (kZoneText[at]) {
            while (kZoneText[at]) ++at;
            ++at;
        }
        // Steps over the NUL that closes the row, so that the next row begins on its first letter
        // and not on an empty name.
        ++at;
    }
    // Not a constant when the text holds more or fewer rows than kZoneRows.
    if (at != sizeof kZoneText - 1) starts[kZoneRows] = 0;
    // When the row count is right, the walk has ended on the terminator the compiler adds after
    // the literal, which is why the check above leaves one byte off sizeof.
    return starts;
}
// Being constexpr forces the walk to run while compiling: a row added to the text without a
// matching kZoneRows stops the build instead of shifting the rows at run time.
constexpr std::array<uint16_t, kZoneRows> kZoneRowStart = zone_row_starts();

}  // namespace

// Never returns null. A row or slot out of range gives an empty string, and so does a slot past
// the row's last name, so callers can test the first character. The pointer refers to static text
// and must not be freed. Rows 52, 53, 66 and 107 hold five names, so kZoneNames must be at least 5
// for the last of them to be reached.
const char *zone_name(int row, int slot) {
    if (row < 0 || row >= kZoneRows || slot < 0 || slot >= kZoneNames) return "";
    const char *p = kZoneText + kZoneRowStart[row];
    // Testing *p keeps the walk inside the row: it stops on the closing empty name instead of
    // running into the next row. For row 9, slot 1 skips the ten letters of "US/Pacific" and its
    // NUL to reach "Canada/Pacific"; slot 2 gives the empty name.
    for (int s = 0; s < slot && *p; ++s) p += std::strlen(p) + 1;
    return p;
}

// Row 47 has no offset of its own.
const char local_timezone_tbl[kZoneRows][7] = {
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
    // The sign is mandatory, so "08:00" is refused, as are null and the empty string.
    if (!text || (text[0] != '+' && text[0] != '-')) return false;
    int h = 0, m = 0;
    // Both numbers must be read: "+08" yields one conversion and is refused.
    if (std::sscanf(text + 1, "%d:%d", &h, &m) != 2) return false;
    // %d takes a sign of its own, so the lower bounds are needed to refuse a text such as
    // "+-5:00". The upper bounds are wider than the real offsets; each caller narrows the result
    // in its own way.
    if (h < 0 || h > 23 || m < 0 || m > 59) return false;
    *hours = h;
    *minutes = m;
    *negative = text[0] == '-';
    // The outputs are set on this path only, so a caller may read them only after a true result.
    return true;
}

}  // namespace

// Returns the first row whose offset text matches, so it does not undo index_to_local_timezone:
// rows 106 to 112 all read "+08:00", and that text always gives 106. "+00:00" gives 48, since row
// 47 is empty.
int local_timezone_to_index(const char *text) {
    int h, m;
    bool neg;
    if (offset_valid(text, &h, &m, &neg)) {
        // The match is on the first six characters, not on the parsed value: "+8:00" passes the
        // format check but equals no row, although local_timezone_to_value turns it into 480.
        for (int i = 0; i < kZoneRows; ++i)
            if (local_timezone_tbl[i][0] && std::strncmp(text, local_timezone_tbl[i], 6) == 0) return i;
    }
    // Reached by malformed texts and also by well-formed offsets that no row has, such as
    // "+01:30".
    ZQV_LOG(1, "Invalid local time zone %.*s", MAP_LOG_TEXT(text));
    return -1;
}

// Gives the offset in signed minutes and needs no matching row: "+01:30" gives 90 here.
extern "C" int local_timezone_to_value(const char *text) {
    int h, m;
    bool neg;
    if (offset_valid(text, &h, &m, &neg)) {
        // Hours and minutes are both non-negative at this point, so the sign is applied once to
        // the sum: "-03:30" becomes 210 and then -210.
        int v = h * 60 + m;
        if (neg) v = -v;
        // The limits are -12:00 and +14:00, the first and last offsets of the table. "+14:00" is
        // 840 and passes; "+14:01" is 841 and fails.
        if (v >= -720 && v <= 840) return v;
    }
    ZQV_LOG(1, "Invalid local time zone %.*s", MAP_LOG_TEXT(text));
    // -1 cannot signal failure because it is a real result, that of "-00:01"; -32768 lies far
    // outside the accepted range.
    return -32768;
}

// A failed lookup can be passed straight in: -1 becomes a huge unsigned number and selects the
// default row. Row 47 is in range and gives an empty string.
const char *index_to_local_timezone(uint32_t index) {
    return local_timezone_tbl[index < kZoneRows ? index : kZoneDefaultRow];
}

// Gives only the row's first name, so other names do not survive a round trip: "Canada/Pacific" is
// found in row 9, which reads back as "US/Pacific".
const char *index_to_zq_timezone(uint32_t index) {
    return zone_name(static_cast<int>(index < kZoneRows ? index : kZoneDefaultRow), 0);
}

// Searches each row's names in slot order, with case significant, and returns the row of the first
// match. "Canada/Eastern" gives 21, the same row as "US/Eastern".
int zq_timezone_to_index(const char *name) {
    if (name) {
        for (int i = 0; i < kZoneRows; ++i)
            for (int s = 0; s < kZoneNames; ++s) {
                const char *slot = zone_name(i, s);
                // An unfilled slot names nothing: an empty name must not select row 0.
                if (!slot[0]) break;
                // The names in the table are all shorter than 64 characters, so the comparison
                // includes the terminating NUL and a mere prefix such as "US/East" does not match.
                if (std::strncmp(slot, name, 64) == 0) return i;
            }
    }
    // A null name skips the search and ends here with the unknown ones.
    ZQV_LOG(1, "Invalid zq time zone %.*s", MAP_LOG_TEXT(name));
    return -1;
}
