// Texts of the main window, single-byte in code page 1254 (Turkish); the
// file dialog's filter in code page 949 (Korean), as the program has always
// stored them. Split literals keep a hex escape from swallowing the letter
// after it.
#pragma once

constexpr const char kTextTitle[] = "QPK Dosya Y\xFC"
                                    "kleme Loaderi ";
constexpr const char kTextChooseFile[] = "L\xDC"
                                         "TFEN YAZILIM DOSYASI SE\xC7!";
constexpr const char kTextWaitingForDevice[] = "Cihaz Bekleniyor.Cihaz\xFD Tekrar A\xE7\xFD"
                                               "n! .";
constexpr const char kTextInitFailed[] = "Initializing Failed!";
constexpr const char kTextNotQpkFile[] = "Error : Not QPK file.";
constexpr const char kTextDropOpenFailed[] = "Error111";

// "QPK화일   *.QPK|*.qpk|모든 화일   *.*|*.*|"
constexpr const char kBrowseFilter[] = "QPK\xC8\xAD\xC0\xCF   *.QPK|*.qpk|"
                                       "\xB8\xF0\xB5\xE7 \xC8\xAD\xC0\xCF   *.*|*.*|";
