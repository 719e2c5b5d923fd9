// GRAFIO.DLL's entry point. The Windows loader calls DllMain where the
// Windows 3.x start-up code called LibMain: at process attach, after the run
// time's own start-up, the module object is made once.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "lib/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        ::DisableThreadLibraryCalls(instance);
        // The module object is never destroyed and the hooks hand out
        // addresses inside this image, so once loaded the library stays
        // loaded until the process ends (the Linux build links with
        // -z nodelete for the same reason). A failed pin only loses that.
        HMODULE self;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCWSTR>(&DllMain), &self);
        grafio::EnsureLoaded();
    }
    return TRUE;  // the load never fails on the library's account
}
