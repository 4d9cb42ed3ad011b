// The drop test of a firmware file's name, shared by the loader and the
// station window: the first dot of the name is followed by Q, P, K in either
// case; the name is what follows the last backslash.
#pragma once

bool IsQpkFileName(const wchar_t* path);
