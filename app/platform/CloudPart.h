#pragma once

#include "app/platform/CloudCore.h"
#include "store/cloud/CloudApp.h"

namespace bx {

/// One part of the cloud app (store, authentication, file storage, crash reports) registered
/// by name like every other service. It follows the core's app, so it can be registered
/// before the core has opened the cloud.
template <class Part>
class CloudPart
{
public:
    using Accessor = Part& (CloudApp::*)();

    CloudPart(CloudCore& core, Accessor accessor) : m_core(core), m_accessor(accessor) {}
    [[nodiscard]] Part& get() const { return (m_core.app().*m_accessor)(); }

private:
    CloudCore& m_core;
    Accessor m_accessor;
};

} // namespace bx
