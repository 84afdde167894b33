// What every stand-in service offers the program that runs it: the port it serves.
// A service runs from a successful start until it is destroyed.
#pragma once

#include <cstdint>

namespace vekservices {

class Service {
public:
    virtual ~Service() = default;
    virtual uint16_t port() const = 0;
};

}  // namespace vekservices
