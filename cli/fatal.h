// A fatal condition of the run. It carries the one message the run prints
// before it ends with exit code 1; only main catches it. Files written
// before it stay; a stream open while it unwinds is flushed and closed.
#pragma once

#include <string>
#include <utility>

namespace vorkel {

class Fatal {
public:
    explicit Fatal(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

}  // namespace vorkel
