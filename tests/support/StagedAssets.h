#pragma once

#include <QString>

namespace bx::test {

/// The asset root the build stages the application's assets into (fonts, translation tables,
/// images). A test that reads it depends on the target brixel_assets, which stages them.
QString stagedAssetRoot();

} // namespace bx::test
