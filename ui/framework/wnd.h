#pragma once

#include <windows.h>

#include <string>

// A window this program talks to: a thin holder of its handle. It owns nothing; the
// window lives as long as the platform keeps it.
class CWnd {
public:
    HWND m_hWnd = nullptr;

    void EnableWindow(bool enable) const { ::EnableWindow(m_hWnd, enable ? TRUE : FALSE); }
    void SetWindowText(const std::string& text) const { ::SetWindowTextA(m_hWnd, text.c_str()); }
    std::string GetWindowText() const;
    // Invalidates the whole client area; erase: with its background.
    void Invalidate(bool erase = true) const { ::InvalidateRect(m_hWnd, nullptr, erase); }
    int MessageBox(const std::string& text, const std::string& caption, UINT style) const {
        return ::MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), style);
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT periodMs) const {
        return ::SetTimer(m_hWnd, id, periodMs, nullptr);
    }
    void KillTimer(UINT_PTR id) const { ::KillTimer(m_hWnd, id); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    bool IsIconic() const { return ::IsIconic(m_hWnd) != FALSE; }
};
