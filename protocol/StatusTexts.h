// Status texts of a transfer, single-byte in code page 1254 (Turkish).
// Split literals keep a hex escape from swallowing the letter after it.
#pragma once

constexpr const char kTextTransferStarted[] = "Y\xDC"
                                              "KLEME \xDD\xDE"
                                              "LEM\xDD BA\xDE"
                                              "LADI..";
constexpr const char kTextTransferSucceeded[] = "Y\xDC"
                                                "KLEME BA\xDE"
                                                "ARILI!!!   ";
constexpr const char kTextFileOpenError[] = "Error : File open error.";
constexpr const char kTextFileSizeOver[] = "Error : File size is over.";
constexpr const char kTextReadingFailed[] = "Error : Reading is fail.";
constexpr const char kTextExternalError[] = "External Error Occurred!";
