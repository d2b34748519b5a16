#include <windows.h>

// The plugin keeps no state that needs setting up or tearing down.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
