#include "ui/framework/dialog_template.h"

#include <cstring>

namespace {

// Reads the template's little-endian fields in order, never past its end.
class CReader {
public:
    CReader(const BYTE* data, DWORD size) : begin(data), at(data), end(data + size) {}

    bool ok = true;

    WORD Word() {
        WORD value = 0;
        Copy(&value, sizeof value);
        return value;
    }
    DWORD Dword() {
        DWORD value = 0;
        Copy(&value, sizeof value);
        return value;
    }
    short Short() { return static_cast<short>(Word()); }
    // A wide string up to its terminator, kept as 8-bit text.
    std::string Text() {
        std::string text;
        for (WORD c = Word(); ok && c != 0; c = Word()) {
            text += static_cast<char>(c & 0xFF);
        }
        return text;
    }
    // A field that is empty (0), an ordinal (0xFFFF, then the number) or a string.
    void TextOrOrdinal(std::string* text, WORD* ordinal) {
        const WORD first = Word();
        if (first == 0xFFFF) {
            *ordinal = Word();
        } else if (first != 0) {
            at -= sizeof first;
            *text = Text();
        }
    }
    void Skip(std::size_t n) {
        if (static_cast<std::size_t>(end - at) < n) {
            ok = false;
            at = end;
            return;
        }
        at += n;
    }
    void AlignToDword() { Skip((4 - static_cast<std::size_t>(at - begin) % 4) % 4); }

private:
    void Copy(void* out, std::size_t n) {
        if (static_cast<std::size_t>(end - at) < n) {
            ok = false;
            at = end;
            return;
        }
        std::memcpy(out, at, n);
        at += n;
    }

    const BYTE* begin;
    const BYTE* at;
    const BYTE* end;
};

}  // namespace

bool CDialogTemplate::Load(HINSTANCE module, UINT id) {
    const HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));
    const HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return false;
    }
    CReader in(static_cast<const BYTE*>(data), ::SizeofResource(module, found));
    // A DIALOGEX starts with version 1 and 0xFFFF; a DIALOG with its style.
    const WORD first = in.Word();
    const WORD second = in.Word();
    const bool extended = first == 1 && second == 0xFFFF;
    if (extended) {
        in.Dword();  // help id
        in.Dword();  // extended style
        style = in.Dword();
    } else {
        style = MAKELONG(first, second);
        in.Dword();  // extended style
    }
    const WORD count = in.Word();
    x = in.Short();
    y = in.Short();
    cx = in.Short();
    cy = in.Short();
    std::string ignored;
    WORD ordinal = 0;
    in.TextOrOrdinal(&ignored, &ordinal);  // menu
    in.TextOrOrdinal(&ignored, &ordinal);  // window class
    in.Text();                             // caption
    if ((style & (DS_SETFONT | DS_SHELLFONT)) != 0) {
        in.Word();  // point size
        if (extended) {
            in.Word();   // weight
            in.Skip(2);  // italic, character set
        }
        in.Text();
    }
    items.clear();
    for (WORD i = 0; i < count && in.ok; ++i) {
        in.AlignToDword();
        CItem item;
        if (extended) {
            in.Dword();  // help id
            in.Dword();  // extended style
            item.style = in.Dword();
        } else {
            item.style = in.Dword();
            in.Dword();  // extended style
        }
        item.x = in.Short();
        item.y = in.Short();
        item.cx = in.Short();
        item.cy = in.Short();
        item.id = extended ? static_cast<int>(in.Dword()) : static_cast<short>(in.Word());
        in.TextOrOrdinal(&item.className, &item.classAtom);
        in.TextOrOrdinal(&item.text, &item.textOrdinal);
        in.Skip(in.Word());  // creation data
        items.push_back(item);
    }
    return in.ok;
}
