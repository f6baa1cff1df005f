// What zolvane-doctor found: one finding per thing checked, each ok, a note (worth knowing,
// nothing a browser lacks) or a problem with what to do about it; plus the facts of each
// check for the machine-readable report.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zolvane::doctor {

enum class Level { ok, note, problem };

struct Finding {
    std::string check;
    Level level;
    std::string message;
    // What to do; problems always have one.
    std::string fix;
};

class Report {
public:
    void ok(const std::string& check, std::string message);
    void note(const std::string& check, std::string message);
    void problem(const std::string& check, std::string message, std::string fix);
    // The facts of `check`, shown in the JSON report under its name.
    nlohmann::json& facts(const std::string& check) { return facts_[check]; }

    bool healthy() const;
    std::string text() const;
    std::string json() const;

private:
    std::vector<Finding> findings_;
    nlohmann::json facts_ = nlohmann::json::object();
};

}  // namespace zolvane::doctor
