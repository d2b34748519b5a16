#include "plugin/handle.h"

extern "C" int WCX_API ProcessFile(WcxHandle, int, char*, char*) { return E_NOT_SUPPORTED; }
