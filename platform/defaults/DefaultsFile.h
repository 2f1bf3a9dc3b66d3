#pragma once
// One defaults file on disk: a JSON object of name -> value (PlistJson form).
// Writes go through a lock file and an atomic replace, so that several
// processes (the application and the launcher) can change one file safely.
// A file that is not a JSON object (or nests deeper than any value we write)
// is kept aside as "<file>.corrupt-<time>" and treated as empty; it is never
// overwritten in place.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>

namespace kestovar {

class DefaultsFile {
public:
    explicit DefaultsFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The file's object; empty when the file is missing, absent when it cannot
    // be read (logged). A corrupt file is moved aside (logged) and `recovery` is
    // written in its place when it is not empty, under the lock; the answer is
    // then `recovery`.
    std::optional<nlohmann::json> load(const nlohmann::json& recovery = nlohmann::json::object()) const;

    // Reads the current object under the lock, lets `edit` change it and
    // replaces the file with the result, which it answers. When the file on
    // disk is corrupt it is moved aside and `edit` starts from `recovery`.
    // Absent (and logged) when the file could not be read or written.
    std::optional<nlohmann::json> update(const std::function<void(nlohmann::json&)>& edit,
                                         const nlohmann::json& recovery) const;

private:
    enum class ReadStatus { ok, missing, corrupt, unreadable };
    struct ReadResult {
        ReadStatus status = ReadStatus::missing;
        nlohmann::json object;
        std::string error;
    };
    ReadResult read() const;
    void moveAside(const std::string& reason) const;
    bool writeAtomically(const nlohmann::json& object) const;
    bool ensureDirectory() const;

    std::filesystem::path path_;
    std::filesystem::path lockPath_;
};

}  // namespace kestovar
