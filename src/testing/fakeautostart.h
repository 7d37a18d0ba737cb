/*
 * Keeps an autostart registration in memory, so a test can script what registering leads to and
 * count the attempts.
 */
#pragma once

#include "platform/autostart/autostart.h"

namespace platform {

class FakeAutostart final : public Autostart {
public:
    Status current = Status::NotRegistered;
    bool refuse = false;
    // What register leaves behind when the system accepts it.
    Status afterRegister = Status::Enabled;
    int registerCalls = 0;
    int unregisterCalls = 0;

    Status status() const override { return current; }
    bool registerApp() override
    {
        // Counted before the refusal check, so refused attempts show up too; a refusal leaves
        // `current` as it was.
        ++registerCalls;
        if (refuse) return false;
        current = afterRegister;
        return true;
    }
    bool unregisterApp() override
    {
        ++unregisterCalls;
        if (refuse) return false;
        current = Status::NotRegistered;
        return true;
    }
};

} // namespace platform
