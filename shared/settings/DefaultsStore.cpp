#include "shared/settings/DefaultsKey.h"

namespace kestovar {

UserDefaults& userDefaults(DefaultsStore store) {
    if (store == DefaultsStore::standard) return UserDefaults::standard();
    static UserDefaults* suite = new UserDefaults(kGroupDefaultsSuite);  // opened once, kept for the process
    return *suite;
}

}  // namespace kestovar
