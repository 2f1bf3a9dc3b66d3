// A child process for the crash test: makes profile edits in the store in
// the folder given, one saved edit after another, and prints the number of
// each edit once its save returned. It runs until it is killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/ProfileManager.h"

int main(int argc, char** argv) {
    using namespace kestovar;
    if (argc != 2) return 2;
    auto store = ConfigurationStore::inFolder(argv[1]);
    ProfileManager manager(store, DispatchQueue::make("writer.callbacks"));
    if (manager.initializationError()) return 3;
    for (long i = 0;; ++i) {
        const auto error = store->edit([&](StoreSession& s) {
            manager.createProfile("Edit " + std::to_string(i), {}, s);
            auto counter = Profile::find("Counter", s);
            if (!counter) counter = Profile::create("Counter", s);
            counter->trafficLimit = i;
            counter->update(s);
        });
        if (error) return 4;
        const std::string line = std::to_string(i) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 5;
    }
}
