// Loads or saves the remembered port in a process of its own, so that tests can see
// what one run of the program leaves for the next.
//   port_setting_probe load      exit code: the loaded number
//   port_setting_probe save N    exit code: 0 when saved, 1 when not

#include <cstdlib>
#include <cstring>

#include "config/port_setting.h"

int main(int argc, char** argv) {
    CPortSetting setting;
    if (argc == 2 && std::strcmp(argv[1], "load") == 0) {
        return setting.Load();
    }
    if (argc == 3 && std::strcmp(argv[1], "save") == 0) {
        return setting.Save(std::atoi(argv[2])).Failed() ? 1 : 0;
    }
    return 200;
}
