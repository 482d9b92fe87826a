#pragma once

#include <string>
#include <string_view>

#include "plot/log_table.h"
#include "protocol/failure.h"

// Reads what `nimla-cli log` and the window's recording write: the CSV header, then a
// row a frame; `--append`ed files and rows after a reconnect are the same. The text
// may come from anywhere: every byte is checked, nothing is read outside it.
class CLogReader {
public:
    // text: the whole file; name: how the messages name it. No failure, with *table
    // filled: a last line without its line end (a log killed while writing, elsewhere)
    // is left out, with *warning saying so; *warning is empty otherwise. An Invalid
    // failure "NAME:LINE: what is wrong", with *table as it was, for anything else that
    // is not a log: another header, no header, no rows, a row with another number of
    // fields or a field that is not a number of its kind. Rows whose host_time runs
    // backwards (a clock set back) are put in order of it.
    static CFailure Read(std::string_view text, const std::string& name, CLogTable* table,
                         std::string* warning);

private:
    // 2026-12-16T10:20:30.123Z,41,21.500,19.750,1.250,0.000,7,0,1,0,0,1
    // Appended to *table; the failure says what is wrong with the row.
    static CFailure ReadRow(std::string_view line, CLogTable* table);
};
