#include "Texts.h"

namespace {

// In the order of TextId. Split literals keep a hex escape from swallowing
// the letter after it.
constexpr const char* kTexts[] = {
    "QPK Dosya Y\xFC"
    "kleme Loaderi ",
    "L\xDC"
    "TFEN YAZILIM DOSYASI SE\xC7!",
    "Cihaz Bekleniyor.Cihaz\xFD Tekrar A\xE7\xFD"
    "n! .",
    "Initializing Failed!",
    "Error : Not QPK file.",
    "Error111",
    "Y\xDC"
    "KLEME \xDD\xDE"
    "LEM\xDD BA\xDE"
    "LADI..",
    "Y\xDC"
    "KLEME BA\xDE"
    "ARILI!!!   ",
    "Error : File open error.",
    "Error : File size is over.",
    "Error : Reading is fail.",
    "External Error Occurred!",
    "m_QueueRead FULL!",
    "Error while creating ThreadWatchComm, ",
};
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<int>(TextId::WatcherNotStarted) + 1);

} // namespace

const char* TextOf(TextId id) {
    return kTexts[static_cast<int>(id)];
}
