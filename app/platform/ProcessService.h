#pragma once

namespace bx {

/// The application process itself.
class ProcessService
{
public:
    virtual ~ProcessService() = default;
    /// Ends the application with `status` as soon as control returns to the event loop.
    virtual void exit(int status) = 0;
};

} // namespace bx
