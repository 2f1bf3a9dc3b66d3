// Prints what the main bundle of this program is: its path, then its identifier.
#include <cstdio>

#include "platform/bundle/Bundle.h"

int main() {
    const auto& bundle = kestovar::Bundle::main();
    std::printf("%s\n%s\n", bundle.bundlePath().c_str(), bundle.bundleIdentifier().value_or("-").c_str());
    return 0;
}
