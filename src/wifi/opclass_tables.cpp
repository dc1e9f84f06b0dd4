// Operating class tables of the bands the backhaul station can be steered on.
#include "zqmap/blanket.h"

// Holds the operating class tables of two bands and picks one by band number; a row is class,
// channel count and channels, and a zero row ends each table.
const chan_rc_map_t chan_rc_map_2g[] = {
    {81, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {83, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {84, 9, {5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {0, 0, {}},
};

// Class 128 lists centre channels: 42 covers 36 to 48.
const chan_rc_map_t chan_rc_map_5g[] = {
    {115, 4, {36, 40, 44, 48}},
    {118, 4, {52, 56, 60, 64}},
    {121, 12, {100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144}},
    {125, 7, {149, 153, 157, 161, 165, 169, 173}},
    {116, 2, {36, 44}},
    {117, 2, {40, 48}},
    {119, 2, {52, 60}},
    {120, 2, {56, 64}},
    {122, 6, {100, 108, 116, 124, 132, 140}},
    {123, 6, {104, 112, 120, 128, 136, 144}},
    {126, 3, {149, 157, 165}},
    {127, 3, {153, 161, 169}},
    {128, 6, {42, 58, 106, 122, 138, 155}},
    {0, 0, {}},
};

// Another band gives null, so callers must test before walking rows.
const chan_rc_map_t *blanket_get_rc_map(int band) {
    switch (band) {
    case 0: return chan_rc_map_2g;
    case 1: return chan_rc_map_5g;
    default: return nullptr;
    }
}
