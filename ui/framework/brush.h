#pragma once

#include <windows.h>

// Owns one GDI brush: deleted with the object.
class CBrush {
public:
    CBrush() = default;
    ~CBrush() { DeleteObject(); }
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    // Takes ownership of brush, deleting any brush held before.
    void Attach(HBRUSH brush) {
        DeleteObject();
        handle = brush;
    }
    void DeleteObject() {
        if (handle != nullptr) {
            ::DeleteObject(handle);
            handle = nullptr;
        }
    }
    HBRUSH GetSafeHandle() const { return handle; }

private:
    HBRUSH handle = nullptr;
};
