/*
 * Turns the asset root, a string literal macro, into a QString.
 */
#include "StagedAssets.h"

namespace bx::test {

QString stagedAssetRoot()
{
    return QStringLiteral(BRIXEL_TEST_ASSET_ROOT);
}

} // namespace bx::test
