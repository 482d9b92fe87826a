#pragma once

#include <cstdio>
#include <string>

// The simulator's command line: what it is asked to be and which faults to show.
struct CSimOptions {
    std::string link;
    std::string record;
    std::string pidFile;
    std::string stats;
    std::string replay;
    std::string lineReport;
    std::string sendLog;
    std::string name = "Lu-Sen";
    std::string firmware = "1.0";
    std::string serial = "SIM00001";
    long periodMs = 1000;
    long buttonPeriodS = 5;
    long vanishAfter = -1;
    long silentAfter = -1;
    long parentPid = 0;
    bool fullRate = false;
    bool flood = false;
    bool silent = false;
    bool streamAtStart = false;
    bool oddLine = false;
    double tmp1 = 21.5;
    double tmp2 = 19.75;
    double adc1 = 1.25;
};

// text as a whole number in [low, high]; false, *out untouched, for anything else.
bool ParseNumber(const char* text, long low, long high, long* out);
// Reads the arguments into *o. Returns 0 to go on, 1 after --help (printed), 2 on a
// bad command line (after saying why on stderr).
int ParseOptions(int argc, char** argv, CSimOptions* o);
