// KestovarLaunchHelper: the login item that starts Kestovar when the session opens.
#include <string>
#include <vector>

#include "launcher/LaunchHelper.h"

int main(int argc, char** argv) { return kestovar::runLaunchHelper(std::vector<std::string>(argv + 1, argv + argc)); }
