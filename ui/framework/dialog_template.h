#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A dialog template as the resource compiler stored it (DIALOG or DIALOGEX): the
// dialog's own style and place, and each control's. Read-only; nothing is kept of
// the resource after Load.
class CDialogTemplate {
public:
    struct CItem {
        DWORD style = 0;
        short x = 0, y = 0, cx = 0, cy = 0;
        int id = 0;
        WORD classAtom = 0;     // 0x0080 button ... 0x0085 combo box; 0 when named
        std::string className;  // when not an atom
        WORD textOrdinal = 0;   // a resource id given as the text (an icon's, say)
        std::string text;       // when not an ordinal; 8-bit, as the .rc wrote it
    };

    // Reads template id from module; false when there is none or it is malformed.
    bool Load(HINSTANCE module, UINT id);

    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::vector<CItem> items;
};
