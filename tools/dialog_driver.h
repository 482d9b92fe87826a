#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Drives a dialog the way an operator would, with window messages, and reads it back
// from its windows. Works from another thread of the dialog's process or, for all
// but Slide, from another process.
namespace dialog_driver {

// Waits up to timeoutMs for done() to hold, checking every 20 ms.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);
// The visible top-level dialog of that thread (0: of that process) whose caption is
// `caption` (any caption when empty), other than `except`; null when there is none.
HWND FindDialog(DWORD threadId, DWORD processId, const std::string& caption, HWND except = nullptr);
std::string Text(HWND window);
std::string ItemText(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::string& text);
bool Enabled(HWND dialog, int id);
// Presses the button: its BN_CLICKED reaches the dialog as from a mouse click,
// without waiting for what that starts (a message box, say).
void Click(HWND dialog, int id);
// The window that has the keyboard focus in that thread, as GetGUIThreadInfo names
// it; null when none has.
HWND Focus(DWORD threadId);
// Types key as the operator would: to whatever has the focus in the dialog's thread.
// False, and nothing sent, when no window has the focus there: the key would reach
// nobody.
bool TypeKey(HWND dialog, WPARAM key);
// The two halves of TypeKey, for a key held down while something else happens.
bool PressKey(HWND dialog, WPARAM key);
bool ReleaseKey(HWND dialog, WPARAM key);
// The same with Alt held down: Alt+Space opens the window's system menu.
bool TypeAltKey(HWND dialog, WPARAM key);
// Types text into whatever has the focus in the dialog's thread, a character at a time.
bool TypeText(HWND dialog, const std::string& text);
// Whether that thread shows a menu, and so takes the keys typed for it.
bool InMenu(DWORD threadId);
// Whether that thread shows a drop-down menu: its items then take the arrow keys.
bool MenuShown(DWORD threadId);
// Whether the edit field shows its whole text selected.
bool AllSelected(HWND edit);
// Puts the trackbar's thumb at position, then presses and lets go of the mouse on it.
void Slide(HWND dialog, int id, int position);
// The text of a message box, and its icon.
std::string BoxText(HWND box);
HICON BoxIcon(HWND box);
// The colour at the centre of a control, as the dialog's surface shows it.
COLORREF CentreColour(HWND dialog, int id);

}  // namespace dialog_driver
