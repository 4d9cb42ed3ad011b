// The file dialog's filter, "QPK화일   *.QPK|*.qpk|모든 화일   *.*|*.*|", in
// code page 949 (Korean), as the program has always stored it.
#pragma once

constexpr const char kBrowseFilter[] = "QPK\xC8\xAD\xC0\xCF   *.QPK|*.qpk|"
                                       "\xB8\xF0\xB5\xE7 \xC8\xAD\xC0\xCF   *.*|*.*|";
