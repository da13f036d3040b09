#pragma once

#include <QString>

#include <chrono>

namespace bx {

/// Short messages at the bottom of the main window that disappear by themselves. Messages
/// shown while another is visible wait their turn.
class MessageService
{
public:
    static constexpr std::chrono::milliseconds DefaultDuration{4000};

    virtual ~MessageService() = default;
    virtual void showMessage(const QString& text, std::chrono::milliseconds duration = DefaultDuration) = 0;
};

} // namespace bx
