// Every text the loader shows the user, in one table, by id: single-byte
// strings in code page 1254 (Turkish), as the program has always stored
// them. A front end chooses a text by its id and shows it its own way.
#pragma once

enum class TextId {
    Title,             // "QPK Dosya Yükleme Loaderi "
    ChooseFile,        // "LÜTFEN YAZILIM DOSYASI SEÇ!"
    WaitingForDevice,  // "Cihaz Bekleniyor.Cihazı Tekrar Açın! ."
    InitFailed,        // "Initializing Failed!"
    NotQpkFile,        // "Error : Not QPK file."
    DropOpenFailed,    // "Error111"
    TransferStarted,   // "YÜKLEME İŞLEMİ BAŞLADI.."
    TransferSucceeded, // "YÜKLEME BAŞARILI!!!   "
    FileOpenError,     // "Error : File open error."
    FileSizeOver,      // "Error : File size is over."
    ReadingFailed,     // "Error : Reading is fail."
    ExternalError,     // "External Error Occurred!"
    QueueFull,         // "m_QueueRead FULL!"
    WatcherNotStarted, // "Error while creating ThreadWatchComm, ", the port's name follows
};

const char* TextOf(TextId id);
