#include "StationFonts.h"

#include "framework/Text.h"

namespace {
constexpr int kFontPoints = 9; // as station.rc's dialog
} // namespace

HFONT MakeStationFont(UINT dpi, bool bold) {
    LOGFONTW font = {};
    font.lfHeight = -::MulDiv(kFontPoints, static_cast<int>(dpi), 72);
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(font.lfFaceName, L"Tahoma");
    return ::CreateFontIndirectW(&font);
}

CFontMeasure::CFontMeasure(HFONT font)
    : m_hDC(::CreateCompatibleDC(nullptr)), m_hOldFont(::SelectObject(m_hDC, font)) {}

CFontMeasure::~CFontMeasure() {
    ::SelectObject(m_hDC, m_hOldFont);
    ::DeleteDC(m_hDC);
}

int CFontMeasure::Width(const std::wstring& text) const {
    SIZE size = {0, 0};
    ::GetTextExtentPoint32W(m_hDC, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

int CFontMeasure::Width(const char* text) const {
    return Width(Widen(text));
}

int CFontMeasure::LineHeight() const {
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(m_hDC, &metrics);
    return metrics.tmHeight + metrics.tmExternalLeading;
}
