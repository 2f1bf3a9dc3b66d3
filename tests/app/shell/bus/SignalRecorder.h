#pragma once
// The names of the activation signals a client connection received, in order.
#include <QObject>
#include <string>
#include <vector>

namespace kestovar::bus_test {

class SignalRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> names;

public Q_SLOTS:
    void activated() { names.emplace_back("Activated"); }
    void deactivated() { names.emplace_back("Deactivated"); }
};

}  // namespace kestovar::bus_test
