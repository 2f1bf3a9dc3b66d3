#pragma once
// Watches the file that names the local time zone (/etc/localtime). The file
// is a link that gets replaced, not written, so the watch is on its folder,
// for entries of that name.
#include <filesystem>
#include <string>

namespace kestovar::timechange {

class ZoneFileWatch {
public:
    // A folder that cannot be watched leaves fd() at -1 (nothing is seen).
    explicit ZoneFileWatch(std::filesystem::path localtimePath);
    ~ZoneFileWatch();
    ZoneFileWatch(const ZoneFileWatch&) = delete;
    ZoneFileWatch& operator=(const ZoneFileWatch&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Reads every pending event: true when one concerned the file. Never blocks.
    bool takeChange();

    // What the file says now, comparable with a zone name: for a link into a
    // zoneinfo folder the zone's name ("Europe/Berlin"); for a plain file its
    // identity and age; "" when there is none.
    std::string zoneKey() const;
    bool isLink() const;
    // The zone name of a link target ("../usr/share/zoneinfo/Asia/Tokyo" -> "Asia/Tokyo",
    // ".../zoneinfo/posix/Etc/UTC" -> "Etc/UTC"); any other target as it is.
    static std::string zoneNameOfTarget(const std::string& target);

private:
    std::filesystem::path path_;
    std::string name_;
    int fd_ = -1;
};

}  // namespace kestovar::timechange
