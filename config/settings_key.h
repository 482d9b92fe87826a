#pragma once

// The registry key under HKEY_CURRENT_USER that holds this user's settings on
// Windows: the remembered port (port_setting.h) and the window's record folder.
constexpr char kSettingsKey[] = "Software\\Nimla";
