// The station window's fonts, made for one DPI, and the sizes of texts in
// them as the screen draws them.
#pragma once

#include <windows.h>

#include <string>

// The window's font (the dialog's Tahoma 9 pt) at dpi; bold for the ramp's
// percent. The caller owns it (DeleteObject).
HFONT MakeStationFont(UINT dpi, bool bold);

class CFontMeasure {
public:
    explicit CFontMeasure(HFONT font);
    ~CFontMeasure();
    CFontMeasure(const CFontMeasure&) = delete;
    CFontMeasure& operator=(const CFontMeasure&) = delete;

    int Width(const std::wstring& text) const;
    int Width(const char* text) const; // code page 1254
    int LineHeight() const;

private:
    HDC m_hDC;
    HGDIOBJ m_hOldFont;
};
