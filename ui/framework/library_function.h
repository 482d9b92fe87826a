#pragma once

#include <windows.h>

// A function of a Windows DLL that is loaded when it is first called, not at start: a
// DLL that most runs never need (the common dialogs, the shell, and everything they
// pull in) then costs those runs no memory. Only the system folder is searched, so a
// DLL of that name beside the program or in the current folder is never loaded.
// The DLL stays loaded for the rest of the process. One thread only.
template <typename Function>
class CLibraryFunction {
public:
    CLibraryFunction(const char* dll, const char* exported) : library(dll), name(exported) {}

    // The function; null when the DLL or the function is not there.
    Function* Get() {
        if (!tried) {
            tried = true;
            if (const HMODULE module =
                    ::LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
                // Through void*: a FARPROC is any function, this one has its own type.
                function = reinterpret_cast<Function*>(
                    reinterpret_cast<void*>(::GetProcAddress(module, name)));
            }
        }
        return function;
    }

private:
    const char* library;
    const char* name;
    bool tried = false;
    Function* function = nullptr;
};
