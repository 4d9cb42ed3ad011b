// The loader's ramp bar: its colours, shared by every front end that draws
// one (the loader's window, the station window's tiles, qpkload's page), so
// that each looks like the loader.
#pragma once

struct RampRgb {
    unsigned char r, g, b;
};

// The ramp runs from kRampStart at the bar's left to kRampEnd at its right;
// the percent is drawn over it in kRampText.
constexpr RampRgb kRampStartRgb{0x00, 0x00, 0xFF};
constexpr RampRgb kRampEndRgb{0x00, 0x00, 0x5E};
constexpr RampRgb kRampTextRgb{0xE6, 0xE6, 0xFA};
