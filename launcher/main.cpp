// KestovarLaunchHelper: the login item that starts Kestovar when the session opens.
#include "launcher/LaunchHelper.h"

int main() { return kestovar::runLaunchHelper(); }
