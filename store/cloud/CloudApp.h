#pragma once

#include <memory>

namespace bx {

class CloudAuth;
class DocumentStore;
class ObjectStorage;
class CrashReports;

/// One app instance of the cloud back end: its authentication state, store client, object
/// storage and crash reporter. The services live as long as the instance.
class CloudApp
{
public:
    virtual ~CloudApp() = default;

    virtual CloudAuth& auth() = 0;
    virtual DocumentStore& store() = 0;
    virtual ObjectStorage& storage() = 0;
    virtual CrashReports& crashReports() = 0;

    /// A second, independent instance on the same back end, with its own authentication
    /// state and store client. Discard it by deleting it.
    virtual std::unique_ptr<CloudApp> createSecondaryInstance() = 0;
};

} // namespace bx
