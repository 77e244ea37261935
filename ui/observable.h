// An observable value: the window's control and text variables.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace hushkeel {

// Every write runs every observer, also a write of the value already held, so
// a label bound to a variable follows each write of the program or the user.
template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    [[nodiscard]] const T& get() const noexcept { return value_; }

    void set(T value) {
        value_ = std::move(value);
        for (const Observer& observer : observers_) {
            observer(value_);
        }
    }

    // Watching a value leaves it as it is, so a reader that may not write
    // it (a test of the window) may watch it too.
    void observe(Observer observer) const { observers_.push_back(std::move(observer)); }

private:
    T value_;
    mutable std::vector<Observer> observers_;
};

}  // namespace hushkeel
