#include "plugin/handle.h"

extern "C" int WCX_API PackFiles(char*, char*, char*, char*, int) { return E_NOT_SUPPORTED; }
extern "C" int WCX_API DeleteFiles(char*, char*) { return E_NOT_SUPPORTED; }
