#pragma once

#include <windows.h>

#include "ui/framework/wnd.h"

// The device context of one WM_PAINT: BeginPaint at construction, EndPaint at
// destruction.
class CPaintDC {
public:
    explicit CPaintDC(const CWnd& window) : hwnd(window.m_hWnd) {
        m_hDC = ::BeginPaint(hwnd, &m_ps);
    }
    ~CPaintDC() { ::EndPaint(hwnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC m_hDC = nullptr;
    PAINTSTRUCT m_ps{};

private:
    HWND hwnd;
};
