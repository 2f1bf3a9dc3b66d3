// Writes one user default from a separate process:
//   defaults-writer <domain> <name> <value in the defaults JSON form>
//   defaults-writer <domain> <name> --remove
#include <cstdio>
#include <string>

#include "platform/defaults/PlistJson.h"
#include "platform/defaults/UserDefaults.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <domain> <name> <json value>|--remove\n", argv[0]);
        return 2;
    }
    kestovar::UserDefaults defaults(argv[1]);
    if (std::string(argv[3]) == "--remove") return defaults.remove(argv[2]) ? 0 : 1;
    auto json = nlohmann::json::parse(argv[3], nullptr, false);
    auto value = kestovar::plistFromJson(json);
    if (!value) return 2;
    return defaults.set(argv[2], *value) ? 0 : 1;
}
