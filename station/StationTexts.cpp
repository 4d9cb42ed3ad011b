#include "StationTexts.h"

namespace {

// In the order of StationTextId, code page 1254. Split literals keep a hex
// escape from swallowing the letter after it.
constexpr const char* kTexts[] = {
    "QPK Dosya Y\xFC"
    "kleme \xDD"
    "stasyonu ",
    "BUL",
    "H\xFDz",
    "Hepsini Ba\xFElat",
    "Hepsini Durdur",
    "Port Ekle",
    "Port Sil",
    "Ba\xFElat",
    "Durdur",
    "Dosya Se\xE7ilmedi",
    "%s   %s bayt   SHA-256 %s",
    "Y\xFCklenen: %d   Hatal\xFD: %d",
    "Durduruldu.",
    "Port Yok. Tekrar Deneniyor..",
    "BU PORT BA\xDEKA KUTUDA SE\xC7\xDDL\xDD!",
    "\xD6NCE HEPS\xDDN\xDD DURDURUN!",
    "Sonu\xE7 Kayd\xFD: ",
    "SONU\xC7 KAYDI YAZILAMIYOR! ",
    "Y\xFCkleme s\xFCr\xFCyor. Hepsi durdurulup \xE7\xFDk\xFDls\xFDn m\xFD?",
    "L\xDC"
    "TFEN PORT SE\xC7!",
    "%s sonu\xE7 kayd\xFD yaz\xFDlamad\xFD: %s",
    "Port A\xE7\xFDlamad\xFD. Tekrar Deneniyor..",
    "DOSYA BO\xDE (0 bayt)!",
    "SONU\xC7 KAYDI A\xC7ILAMIYOR! Y\xDCKLEME BA\xDELAMAZ.",
    "Y\xFCkleme s\xFCr\xFCyor. \xD6nce hepsini durdurun.",
    "%s   %s bayt   ilk 16 MiB + 254 bayt SHA-256 %s",
    "%s (yok)",
};
static_assert(sizeof kTexts / sizeof kTexts[0] ==
              static_cast<int>(StationTextId::PortNotListed) + 1);

} // namespace

const char* StationTextOf(StationTextId id) {
    return kTexts[static_cast<int>(id)];
}

std::string StationText(StationTextId id, std::initializer_list<std::string> values) {
    std::string text = StationTextOf(id);
    std::size_t at = 0;
    for (const std::string& value : values) {
        at = text.find('%', at);
        // Passes over a '%' that is followed by neither 's' nor 'd'.
        while (at != std::string::npos && at + 1 < text.size() && text[at + 1] != 's' &&
               text[at + 1] != 'd')
            at = text.find('%', at + 1);
        // Surplus values are dropped; with too few, the remaining placeholders stay in the text.
        if (at == std::string::npos || at + 1 >= text.size())
            break;
        text.replace(at, 2, value);
        // Goes on behind the inserted value, so a '%' in a file name is not taken for a
        // placeholder.
        at += value.size();
    }
    return text;
}
