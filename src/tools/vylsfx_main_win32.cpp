// Windows self-extracting module entry.
#include <windows.h>

#include "ui/win32/front_end.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { runModule(); }
