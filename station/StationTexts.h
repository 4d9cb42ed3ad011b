// The station's own texts, beside the loader's (protocol/Texts.h), which
// the station window and qpkload's page both show as they are: single-byte
// strings in code page 1254, by id.
#pragma once

enum class StationTextId {
    Title,             // "QPK Dosya Yükleme İstasyonu "
    Browse,            // "BUL"
    Speed,             // "Hız"
    StartAll,          // "Hepsini Başlat"
    StopAll,           // "Hepsini Durdur"
    AddTile,           // "Port Ekle"
    RemoveTile,        // "Port Sil"
    Start,             // "Başlat"
    Stop,              // "Durdur"
    NoFile,            // "Dosya Seçilmedi"
    FileHeader,        // "%s   %s bayt   SHA-256 %s" (name, size, 8 hex digits)
    Tally,             // "Yüklenen: %d   Hatalı: %d"
    Stopped,           // "Durduruldu."
    PortAbsent,        // "Port Yok. Tekrar Deneniyor.."
    PortInOtherTile,   // "BU PORT BAŞKA KUTUDA SEÇİLİ!"
    StopAllFirst,      // "ÖNCE HEPSİNİ DURDURUN!"
    LogShown,          // "Sonuç Kaydı: " (the log's path follows)
    LogNotWritten,     // "SONUÇ KAYDI YAZILAMIYOR! " (the log's path follows)
    CloseWhileLoading, // "Yükleme sürüyor. Hepsi durdurulup çıkılsın mı?"
    NoPortChosen,      // "LÜTFEN PORT SEÇ!"
    RecordsUnwritten,  // "%s sonuç kaydı yazılamadı: %s" (count, the log's path)
    PortRefused,       // "Port Açılamadı. Tekrar Deneniyor.." (in use, or refused)
    EmptyFile,         // "DOSYA BOŞ (0 bayt)!"
    LogNotOpened,      // "SONUÇ KAYDI AÇILAMIYOR! YÜKLEME BAŞLAMAZ."
    ShutdownHeld,      // "Yükleme sürüyor. Önce hepsini durdurun."
    FileHeaderPart,    // "%s   %s bayt   ilk 16 MiB + 254 bayt SHA-256 %s" (a larger file)
    PortNotListed,     // "%s (yok)" (a port the system does not list)
};

#include <initializer_list>
#include <string>

const char* StationTextOf(StationTextId id);
// The text with its %s and %d, in turn, replaced by values (already text):
// no printf format is taken from the table.
std::string StationText(StationTextId id, std::initializer_list<std::string> values);
