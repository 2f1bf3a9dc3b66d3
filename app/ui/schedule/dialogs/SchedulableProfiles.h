#pragma once
// The profiles a schedule period can name, for the dialogs' profile pop-ups:
// "Automatic" (no profile), a separator, then every profile's title in store
// order. The default profile is listed as "Default" and stands for its stored
// name, so that choosing it gives a period the default profile rather than
// none.
#include <QComboBox>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestovar::ui {

class SchedulableProfiles {
public:
    using NameSource = std::function<std::vector<std::string>()>;
    explicit SchedulableProfiles(NameSource names = {}) : names_(std::move(names)) {}

    // Reads the names again; without a source both lists stay as they were.
    void reload();

    // "Automatic", the separator marker, then the titles.
    const std::vector<QString>& items() const { return items_; }
    // The stored names, in the order of their titles.
    const std::vector<std::string>& internalItems() const { return internalItems_; }

    // The stored name a pop-up position stands for; none for "Automatic", the separator or no selection.
    std::optional<std::string> storedName(int position) const;
    // The position of a stored name; 0 ("Automatic") for none or a name not listed.
    int position(const std::optional<std::string>& storedName) const;

    // The title a stored name is listed under.
    static QString title(const std::string& storedName);

    // Refills a pop-up with the items (the marker as a separator), keeping nothing of what it held.
    void fill(QComboBox& popUp) const;

private:
    NameSource names_;
    std::vector<QString> items_;
    std::vector<std::string> internalItems_;
};

}  // namespace kestovar::ui
