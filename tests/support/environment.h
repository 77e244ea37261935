// Sets an environment variable for a scope, for the programs a test starts.
#pragma once

#include <optional>
#include <string>

namespace hushkeel::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace hushkeel::testing
