#pragma once

#include "store/cloud/DocumentStore.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace bx::test {

/// A document store made for one test, with what the contract needs beyond the interface.
class StoreUnderTest
{
public:
    virtual ~StoreUnderTest() = default;
    [[nodiscard]] virtual DocumentStore& store() = 0;
    /// Writes the document {field: value} through another opening of the same back end, as
    /// another process sharing it would.
    virtual ::testing::AssertionResult setElsewhere(const QString& collection, const QString& id, const QString& field,
                                                    const QString& value) = 0;
};

/// A back end the contract runs on: a name for the test's title and a maker of fresh stores.
struct StoreBackEnd
{
    std::string name;
    std::function<std::unique_ptr<StoreUnderTest>()> make;
};

std::string backEndName(const ::testing::TestParamInfo<StoreBackEnd>& info);

/// What every DocumentStore does, whatever holds the documents (DocumentStoreContract.cpp).
/// A test program links the tests and runs them on its back ends:
///     INSTANTIATE_TEST_SUITE_P(Local, DocumentStoreContract, ::testing::Values(StoreBackEnd{...}), backEndName);
class DocumentStoreContract : public ::testing::TestWithParam<StoreBackEnd>
{
protected:
    std::unique_ptr<StoreUnderTest> backEnd = GetParam().make();
    DocumentStore& store = backEnd->store();

    static QStringList ids(const QueryResult& result);
};

} // namespace bx::test
