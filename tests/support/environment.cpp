/*
 * Gives a process environment variable a new value while a ScopedEnvironment lives, then restores
 * the earlier value, or removes the variable if there was none.
 */
#include "environment.h"

#include <cstdlib>
#include <utility>

namespace hushkeel::testing {
namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable.
    _putenv_s(name.c_str(), value.value_or("").c_str());
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) {
        // Copied at once, since setting the variable may invalidate the pointer from getenv.
        previous_ = previous;
    }
    set_variable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { set_variable(name_, previous_); }

}  // namespace hushkeel::testing
